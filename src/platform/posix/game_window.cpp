// Provides: with a DISPLAY, the X11 client list (_NET_CLIENT_LIST) matched by _NET_WM_PID, transient
// windows counted as owned; without one, a table that tests fill. Leaves out: restored sizes of
// iconified windows (X reports their last size) and windows of clients that set no _NET_WM_PID.
#include "platform/game_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <mutex>

#include "platform/env.h"
#include "platform/posix/x11_display.h"

namespace mv::platform {

namespace {

// Windows that tests supply for use when there is no DISPLAY; the mutex guards the list between
// set_stand_in_windows and visible_windows_of.
struct StandIn {
    std::mutex mu;
    std::vector<StandInWindow> windows;
};

// Allocated once and never deleted, so the reference stays valid even while other statics are
// being destroyed.
StandIn& stand_in() {
    static StandIn& s = *new StandIn;
    return s;
}

std::vector<Window> client_list(Display* d) {
    std::vector<Window> out;
    // With only_if_exists set to True, a server where no window manager ever interned the atom
    // yields None, and the list comes back empty.
    Atom prop = XInternAtom(d, "_NET_CLIENT_LIST", True);
    if (prop == None) return out;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so up to 65536 window ids are read.
    if (XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 1 << 16, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32) {
        // Xlib hands format-32 items back as an array of longs, whatever the width of long.
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        out.assign(ids, ids + count);
    }
    if (data) XFree(data);
    return out;
}

std::optional<std::uint32_t> window_pid(Display* d, Window w) {
    // Cached per thread and interned with only_if_exists False, so later calls skip the round
    // trip.
    static thread_local Atom prop = None;
    if (prop == None) prop = XInternAtom(d, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::uint32_t> pid;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
        pid = static_cast<std::uint32_t>(*reinterpret_cast<const unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
}

std::vector<TopLevelWindow> x11_windows_of(const std::string& display_name, std::uint32_t pid) {
    std::vector<TopLevelWindow> out;
    Display* d = x11::open_display(display_name.c_str());
    if (!d) return out;
    // A window destroyed between the list and the query fails that query only (x11::open_display).
    for (Window w : client_list(d)) {
        // A window without a PID gives nullopt, which never equals pid, so it is skipped.
        if (window_pid(d, w) != pid) continue;
        Window owner = None;
        // A transient window such as a dialog belongs to another window and is left out.
        if (XGetTransientForHint(d, w, &owner) && owner != None) continue;
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(d, w, &attrs)) continue;
        if (attrs.map_state != IsViewable) continue;
        // The area is widened before multiplying: 1920 × 1080 gives 2073600.
        out.push_back({static_cast<std::uint64_t>(w), static_cast<std::int64_t>(attrs.width) * attrs.height});
    }
    XCloseDisplay(d);
    return out;
}

}  // namespace

void set_stand_in_windows(std::vector<StandInWindow> windows) {
    std::lock_guard lock(stand_in().mu);
    stand_in().windows = std::move(windows);
}

std::vector<TopLevelWindow> visible_windows_of(std::uint32_t pid) {
    const EnvValue display = get_env("DISPLAY");
    if (display.state == EnvState::present && !display.value.empty()) return x11_windows_of(display.value, pid);
    std::vector<TopLevelWindow> out;
    std::lock_guard lock(stand_in().mu);
    for (const StandInWindow& w : stand_in().windows) {
        // Applies the same filters as the X path: matching PID, visible, not owned.
        if (w.pid != pid || !w.visible || w.owned) continue;
        out.push_back({w.handle, static_cast<std::int64_t>(w.width) * w.height});
    }
    return out;
}

}  // namespace mv::platform
