// Provides: global hotkeys as key grabs on the X11 root window, read (and handlers called) on the thread "hotkeys-x11",
// one press per key held down (the server's auto-repeat is dropped, as MOD_NOREPEAT does on Windows); the thread
// stops when the X server goes away. Without a DISPLAY, a recorder that accepts every free combination and never
// fires. Leaves out: keys the keyboard map lacks.
#include "platform/hotkeys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
// Xlib defines Status as a macro; the program's own Status is meant below.
#undef Status

#include <cerrno>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "platform/posix/x11_display.h"
#include "platform/thread.h"

namespace mv::platform::hotkeys {

namespace {

// The keysym of each canonical key name.
std::string keysym_name(const std::string& key) {
    static const std::map<std::string, std::string> kNames = {
        {"Backquote", "grave"},        {"Backslash", "backslash"},
        {"BracketLeft", "bracketleft"}, {"BracketRight", "bracketright"},
        {"Comma", "comma"},            {"Equal", "equal"},
        {"Minus", "minus"},            {"Period", "period"},
        {"Quote", "apostrophe"},       {"Semicolon", "semicolon"},
        {"Slash", "slash"},            {"Backspace", "BackSpace"},
        {"CapsLock", "Caps_Lock"},     {"Enter", "Return"},
        {"Space", "space"},            {"Tab", "Tab"},
        {"Delete", "Delete"},          {"End", "End"},
        {"Home", "Home"},              {"Insert", "Insert"},
        {"PageDown", "Next"},          {"PageUp", "Prior"},
        {"ArrowUp", "Up"},             {"ArrowDown", "Down"},
        {"ArrowLeft", "Left"},         {"ArrowRight", "Right"},
        {"Escape", "Escape"},          {"PrintScreen", "Print"},
        {"ScrollLock", "Scroll_Lock"}, {"Pause", "Pause"},
        {"NumLock", "Num_Lock"},       {"NumpadAdd", "KP_Add"},
        {"NumpadDecimal", "KP_Decimal"}, {"NumpadDivide", "KP_Divide"},
        {"NumpadEnter", "KP_Enter"},   {"NumpadEqual", "KP_Equal"},
        {"NumpadMultiply", "KP_Multiply"}, {"NumpadSubtract", "KP_Subtract"},
        {"AudioVolumeUp", "XF86AudioRaiseVolume"}, {"AudioVolumeDown", "XF86AudioLowerVolume"},
        {"AudioVolumeMute", "XF86AudioMute"}, {"MediaPlay", "XF86AudioPlay"},
        {"MediaPause", "XF86AudioPause"}, {"MediaPlayPause", "XF86AudioPlay"},
        {"MediaStop", "XF86AudioStop"}, {"MediaTrackNext", "XF86AudioNext"},
        {"MediaTrackPrevious", "XF86AudioPrev"},
    };
    if (auto it = kNames.find(key); it != kNames.end()) return it->second;
    if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
    if (key.rfind("Numpad", 0) == 0 && key.size() == 7) return "KP_" + key.substr(6);
    return key;  // digits and F1..F24 share their names
}

unsigned x_modifiers(std::uint8_t m) {
    unsigned mask = 0;
    if (m & kAlt) mask |= Mod1Mask;
    if (m & kCtrl) mask |= ControlMask;
    if (m & kShift) mask |= ShiftMask;
    if (m & kSuper) mask |= Mod4Mask;
    return mask;
}

constexpr unsigned kWatchedMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
// Grabbed as well, so Caps Lock and Num Lock do not hide a hotkey.
constexpr unsigned kIgnoredMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

bool same_combination(const Hotkey& a, const Hotkey& b) { return a.modifiers == b.modifiers && a.key == b.key; }

// Accepts every combination not yet taken by this program; nothing ever fires.
class Recorder final : public Service {
public:
    Status unregister_all() override {
        std::lock_guard lock(mu_);
        taken_.clear();
        return {};
    }
    Status register_hotkey(const Hotkey& hotkey, Handler) override {
        std::lock_guard lock(mu_);
        for (const auto& t : taken_) {
            if (same_combination(t, hotkey)) return make_error("Hotkey already registered");
        }
        taken_.push_back(hotkey);
        return {};
    }

private:
    std::mutex mu_;
    std::vector<Hotkey> taken_;
};

class X11Service final : public Service {
public:
    explicit X11Service(Display* display) : display_(display), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    Status start() {
        if (wake_fd_ < 0) return make_error("eventfd failed");
        // A held key then repeats as presses alone, with one release at the end; without it every
        // repeat is a release and a press at the same time stamp, told apart in loop().
        Bool detectable = False;
        detectable_repeat_ = XkbSetDetectableAutoRepeat(display_, True, &detectable) && detectable;
        XSelectInput(display_, DefaultRootWindow(display_), KeyPressMask | KeyReleaseMask);
        XFlush(display_);
        return spawn_thread("hotkeys-x11", 0, [this] { loop(); });
    }

    Status unregister_all() override {
        return run_on_x([this]() -> Status {
            for (const auto& g : grabs_) ungrab(g.keycode, g.mask);
            grabs_.clear();
            XSync(display_, False);
            return {};
        });
    }

    Status register_hotkey(const Hotkey& hotkey, Handler handler) override {
        return run_on_x([&]() -> Status {
            const std::string name = keysym_name(hotkey.key);
            const KeySym sym = XStringToKeysym(name.c_str());
            if (sym == NoSymbol) return make_error("Unknown key " + hotkey.key);
            const KeyCode code = XKeysymToKeycode(display_, sym);
            if (code == 0) return make_error("Key " + hotkey.key + " is not on this keyboard");
            const unsigned mask = x_modifiers(hotkey.modifiers);
            for (const auto& g : grabs_) {
                if (g.keycode == code && g.mask == mask) return make_error("Hotkey already registered");
            }
            int err = 0;
            {
                // A key another program holds answers the grab with an error, kept here.
                x11::ErrorScope errors;
                const Window root = DefaultRootWindow(display_);
                for (unsigned extra : kIgnoredMasks) XGrabKey(display_, code, mask | extra, root, False, GrabModeAsync, GrabModeAsync);
                XSync(display_, False);
                err = errors.last_error();
            }
            if (err != 0) {
                ungrab(code, mask);
                XSync(display_, False);
                char text[256] = {};
                XGetErrorText(display_, err, text, sizeof text);
                return make_error(std::string("Hotkey already taken by another program (") + text + ")");
            }
            grabs_.push_back({code, mask, std::move(handler)});
            return {};
        });
    }

private:
    struct Grab {
        KeyCode keycode;
        unsigned mask;
        Handler handler;
        bool down = false;  // pressed and not yet released: further presses are the key repeating
    };

    void ungrab(KeyCode code, unsigned mask) {
        for (unsigned extra : kIgnoredMasks) XUngrabKey(display_, code, mask | extra, DefaultRootWindow(display_));
    }

    // Xlib is used from the X thread only: other threads hand their work over and wait for it.
    Status run_on_x(std::function<Status()> work) {
        std::packaged_task<Status()> task(std::move(work));
        auto done = task.get_future();
        {
            std::lock_guard lock(mu_);
            if (stopped_) return make_error("X server lost");
            pending_.push_back(std::move(task));
        }
        const std::uint64_t one = 1;
        while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        return done.get();
    }

    // A release followed at once by a press of the same key at the same time stamp: the server
    // repeating a held key (when detectable auto-repeat is not available).
    bool repeat_follows(const XKeyEvent& release) {
        if (detectable_repeat_ || XPending(display_) == 0) return false;
        XEvent next;
        XPeekEvent(display_, &next);
        return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
    }

    void on_key(const XKeyEvent& key, bool pressed) {
        if (!pressed) {
            // Matched by key alone: a modifier let go first changes the state the release carries.
            for (auto& g : grabs_) {
                if (g.keycode != key.keycode || !g.down) continue;
                g.down = false;
                if (g.handler) {
                    Handler h = g.handler;
                    h(false);
                }
            }
            return;
        }
        const unsigned state = key.state & kWatchedMask;
        for (auto& g : grabs_) {
            if (g.keycode != key.keycode || g.mask != state) continue;
            if (g.down) return;  // the key repeating while held
            g.down = true;
            if (g.handler) {
                Handler h = g.handler;
                h(true);
            }
            return;
        }
    }

    void loop() {
        const int x_fd = ConnectionNumber(display_);
        while (!x11::server_lost()) {
            std::vector<std::packaged_task<Status()>> work;
            {
                std::lock_guard lock(mu_);
                work.swap(pending_);
            }
            for (auto& task : work) task();

            while (!x11::server_lost() && XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MappingNotify) {
                    // xdotool remaps a spare keycode before it types: take the new map and read on.
                    XRefreshKeyboardMapping(&event.xmapping);
                    continue;
                }
                if (event.type != KeyPress && event.type != KeyRelease) continue;
                if (event.type == KeyRelease && repeat_follows(event.xkey)) {
                    XNextEvent(display_, &event);  // the repeat's press goes with its release
                    continue;
                }
                on_key(event.xkey, event.type == KeyPress);
            }

            pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count;
                (void)!::read(wake_fd_, &count, sizeof count);
            }
        }
        // The server is gone: work handed over from now on is refused, what was waiting is answered.
        std::lock_guard lock(mu_);
        stopped_ = true;
        for (auto& task : pending_) task();
        pending_.clear();
    }

    Display* display_;
    int wake_fd_;
    bool detectable_repeat_ = false;
    std::mutex mu_;
    std::vector<std::packaged_task<Status()>> pending_;
    bool stopped_ = false;  // the X thread has ended
    std::vector<Grab> grabs_;  // X thread only
};

}  // namespace

std::shared_ptr<Service> system_service() {
    static std::shared_ptr<Service> service = []() -> std::shared_ptr<Service> {
        const char* display_name = std::getenv("DISPLAY");
        if (display_name && *display_name) {
            if (Display* display = x11::open_display(nullptr)) {
                // Lives as long as the process: its thread reads the display until the end.
                auto x11 = std::shared_ptr<X11Service>(new X11Service(display), [](X11Service*) {});
                if (x11->start()) return x11;
            }
        }
        return std::make_shared<Recorder>();
    }();
    return service;
}

}  // namespace mv::platform::hotkeys
