// Provides: with a DISPLAY, the X11 stand-ins: the foreground window from the root window's _NET_ACTIVE_WINDOW
// (watched for changes, the one in front when the watch begins reported first), a window's process from
// _NET_WM_PID, its rectangle on the root window, the screen as its monitor.
// Leaves out: several monitors (the whole screen is the one monitor); without a DISPLAY there is no foreground window.
#include "platform/foreground.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/posix/x11_display.h"

namespace mv::platform {

namespace {

// One short connection per question: foreground changes are rare, and a connection kept open would
// outlive the X server it was made to.
class Connection {
public:
    Connection() {
        // A window that vanishes between two calls makes the call report nothing (x11::open_display).
        display_ = x11::open_display(nullptr);
    }
    ~Connection() {
        if (display_) XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return display_; }

private:
    Display* display_ = nullptr;
};

// The first 32-bit item of a window property of the given type.
std::optional<unsigned long> long_property(Display* d, Window w, const char* name, Atom type) {
    Atom property = XInternAtom(d, name, False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(d, w, property, 0, 1, False, type, &actual, &format, &count, &after, &data);
    std::optional<unsigned long> value;
    if (status == Success && actual == type && format == 32 && count == 1 && data) {
        value = reinterpret_cast<unsigned long*>(data)[0];
    }
    if (data) XFree(data);
    return value;
}

std::uint64_t active_window(Display* d) {
    return long_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(None);
}

}  // namespace

std::uint64_t foreground_window() {
    Connection c;
    return c.get() ? active_window(c.get()) : 0;
}

std::uint32_t window_process_id(std::uint64_t window) {
    if (window == 0) return 0;
    Connection c;
    if (!c.get()) return 0;
    return static_cast<std::uint32_t>(
        long_property(c.get(), static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL).value_or(0));
}

std::optional<Rect> window_rect(std::uint64_t window) {
    Connection c;
    if (!c.get() || window == 0) return std::nullopt;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(c.get(), static_cast<Window>(window), &a)) return std::nullopt;
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(c.get(), static_cast<Window>(window), a.root, 0, 0, &x, &y, &child)) return std::nullopt;
    return Rect{x, y, x + a.width, y + a.height};
}

std::optional<Rect> monitor_rect_of(std::uint64_t window) {
    Connection c;
    if (!c.get() || window == 0) return std::nullopt;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(c.get(), static_cast<Window>(window), &a) || !a.screen) return std::nullopt;
    return Rect{0, 0, WidthOfScreen(a.screen), HeightOfScreen(a.screen)};
}

struct ForegroundWatch::Impl {
    std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    int wake[2] = {-1, -1};  // a byte in this pipe ends the wait for X events

    Impl() {
        if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
    }
    ~Impl() {
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
    }
    bool stop_requested() {
        std::lock_guard lock(mu);
        return stopping;
    }
};

ForegroundWatch::ForegroundWatch() : impl_(std::make_unique<Impl>()) {}
ForegroundWatch::~ForegroundWatch() = default;

void ForegroundWatch::run(const std::function<void(std::uint64_t)>& on_change) {
    Connection c;
    Display* d = c.get();
    const auto wait_for_stop = [&] {
        std::unique_lock lock(impl_->mu);
        impl_->cv.wait(lock, [&] { return impl_->stopping; });
    };
    if (!d || impl_->wake[0] < 0) return wait_for_stop();
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    const unsigned long own_pid = static_cast<unsigned long>(::getpid());
    const auto own = [&](std::uint64_t window) {
        return window != 0 && long_property(d, window, "_NET_WM_PID", XA_CARDINAL) == own_pid;
    };
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    XSync(d, False);
    // The window in front once changes are heard: one that came forward before that would be missed.
    if (const std::uint64_t window = active_window(d); window != 0 && !own(window)) on_change(window);
    // Every write of the property is a change to report, the same window again included; the window
    // reported is the one named when the change is read.
    while (!impl_->stop_requested()) {
        if (x11::server_lost()) return wait_for_stop();  // the program is ending; no more changes come
        while (!x11::server_lost() && XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != PropertyNotify || e.xproperty.atom != active) continue;
            const std::uint64_t window = active_window(d);
            if (!own(window)) on_change(window);
        }
        pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {impl_->wake[0], POLLIN, 0}};
        ::poll(p, 2, -1);
    }
}

void ForegroundWatch::stop() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    if (impl_->wake[1] >= 0) (void)!::write(impl_->wake[1], "x", 1);
}

}  // namespace mv::platform
