// Provides: the event loop on the main thread (posted work, exit and close requests, SIGINT/SIGTERM/SIGHUP), waits
// that keep the posted work running on the loop's thread, and a stand-in window. Leaves out: any real window, web view, message box or hold on the session's end; each window
// operation, alert and event is one line on standard error,
// and reaches the pages open on the local interface host as an event ("window" for show, focus, unminimize).
//
// Signals: SIGINT, SIGTERM and SIGHUP (the terminal closed) are read from a signalfd inside the loop. That only works while no
// thread leaves them unblocked, so entry.cpp blocks them before anything else runs, spawn_thread
// starts every thread with them blocked, and run() blocks them on its own thread too (for callers
// that did not come through entry.cpp). A signal that arrives before run() waits until the loop reads it.
#include "platform/shell.h"

#include "platform/page_host.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

namespace mv::platform::shell {

namespace {

struct Window {
    std::string url;
    std::string title;
    bool minimized = false;
    bool shown = true;
    bool focused = true;
};

struct ExitRequest {
    int code;
};
struct CloseRequest {
    std::string label;
};
using Item = std::variant<std::function<void()>, ExitRequest, CloseRequest>;

struct ShellState {
    std::mutex mutex;
    std::deque<Item> queue;  // posted work, in order; exit and close requests only while running
    bool running = false;
    std::thread::id loop_thread;
    std::map<std::string, Window> windows;
    int wake_fd = -1;    // eventfd: counts posts the loop has not looked at yet
    int signal_fd = -1;  // the stop signals, while the loop runs
    bool exit_insisted = false;
};

ShellState& state() {
    static ShellState* s = [] {
        auto* created = new ShellState;  // lives as long as the process; threads may post at exit
        created->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return created;
    }();
    return *s;
}

void wake(ShellState& s) {
    const std::uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(s.wake_fd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

// One write per line, so lines from different threads never mix.
void trace(const std::string& line) {
    const std::string out = line + "\n";
    ssize_t n;
    do {
        n = ::write(STDERR_FILENO, out.data(), out.size());
    } while (n < 0 && errno == EINTR);
}

Error no_window(const std::string& label) { return make_error("window not found: " + label); }

// Runs `op` on the window under the lock; a missing window is an error.
template <class Op>
Status with_window(const std::string& label, const char* what, Op op) {
    ShellState& s = state();
    {
        std::lock_guard lock(s.mutex);
        auto it = s.windows.find(label);
        if (it == s.windows.end()) return no_window(label);
        op(it->second);
    }
    trace("window " + label + ": " + what);
    page_host::broadcast("window", std::string("\"") + what + "\"");
    return {};
}

void raise_event(Handlers& handlers, RunEvent& event) {
    if (handlers.on_run_event) handlers.on_run_event(event);
}

bool exit_pending(ShellState& s) {
    std::lock_guard lock(s.mutex);
    for (const Item& item : s.queue) {
        if (std::holds_alternative<ExitRequest>(item)) return true;
    }
    return false;
}

// Waits until there is work or a signal, at most `timeout_ms` (-1: no limit). Returns true when a stop
// signal was read.
bool wait_for_work(ShellState& s, int signal_fd, int timeout_ms = -1) {
    pollfd fds[2] = {{s.wake_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    if (::poll(fds, signal_fd >= 0 ? 2 : 1, timeout_ms) < 0) return false;  // EINTR: look again
    if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        (void)!::read(s.wake_fd, &count, sizeof count);
    }
    if (signal_fd >= 0 && (fds[1].revents & POLLIN)) {
        signalfd_siginfo info;
        bool got = false;
        while (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) got = true;
        return got;
    }
    return false;
}

void stop_running(ShellState& s) {
    std::lock_guard lock(s.mutex);
    s.running = false;
    s.windows.clear();  // the windows end with the loop
    // Requests belong to this run; posted work stays for a later one.
    std::erase_if(s.queue, [](const Item& item) { return !std::holds_alternative<std::function<void()>>(item); });
}

}  // namespace

int run(Handlers handlers) {
    ShellState& s = state();

    sigset_t stop_signals, previous;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    const int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);

    const auto finish = [&](int code) {
        stop_running(s);
        {
            std::lock_guard lock(s.mutex);
            s.signal_fd = -1;
        }
        if (signal_fd >= 0) ::close(signal_fd);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return code;
    };

    {
        std::lock_guard lock(s.mutex);
        s.running = true;
        s.loop_thread = std::this_thread::get_id();
        s.signal_fd = signal_fd;
        s.exit_insisted = false;
    }
    if (handlers.on_start) {
        if (Status started = handlers.on_start(); !started) {
            trace(started.error());
            return finish(1);
        }
    }

    for (;;) {
        std::optional<Item> item;
        {
            std::lock_guard lock(s.mutex);
            if (!s.queue.empty()) {
                item = std::move(s.queue.front());
                s.queue.pop_front();
            }
        }
        if (!item) {
            if (wait_for_work(s, signal_fd)) request_exit(0);
            continue;
        }

        if (auto* fn = std::get_if<std::function<void()>>(&*item)) {
            if (*fn) (*fn)();
        } else if (auto* exit = std::get_if<ExitRequest>(&*item)) {
            RunEvent requested{RunEventKind::exit_requested, exit->code, {}, false};
            raise_event(handlers, requested);
            if (!requested.prevent_exit) {
                stop_running(s);
                RunEvent ended{RunEventKind::exit, std::nullopt, {}, false};
                raise_event(handlers, ended);
                return finish(exit->code);
            }
        } else if (auto* close = std::get_if<CloseRequest>(&*item)) {
            if (!window_exists(close->label)) continue;
            RunEvent requested{RunEventKind::close_requested, std::nullopt, close->label, false};
            raise_event(handlers, requested);
            if (exit_pending(s)) continue;  // the handler chose to end the program
            bool last = false;
            {
                std::lock_guard lock(s.mutex);
                s.windows.erase(close->label);
                last = s.windows.empty();
            }
            trace("window " + close->label + ": destroy");
            if (last) {
                RunEvent no_windows{RunEventKind::exit_requested, std::nullopt, {}, false};
                raise_event(handlers, no_windows);
                if (!no_windows.prevent_exit) {
                    stop_running(s);
                    RunEvent ended{RunEventKind::exit, std::nullopt, {}, false};
                    raise_event(handlers, ended);
                    return finish(0);
                }
            }
        }
    }
}

bool request_exit(int code) {
    ShellState& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (!s.running) return false;
        s.queue.push_back(ExitRequest{code});
    }
    wake(s);
    return true;
}

void post(std::function<void()> fn) {
    ShellState& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.queue.push_back(std::move(fn));
    }
    wake(s);
}

bool on_loop_thread() {
    ShellState& s = state();
    std::lock_guard lock(s.mutex);
    return s.running && s.loop_thread == std::this_thread::get_id();
}

void request_close(const std::string& label) {
    ShellState& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (!s.running) return;
        s.queue.push_back(CloseRequest{label});
    }
    wake(s);
}

bool window_exists(const std::string& label) {
    ShellState& s = state();
    std::lock_guard lock(s.mutex);
    return s.windows.count(label) != 0;
}

Status window_unminimize(const std::string& label) {
    return with_window(label, "unminimize", [](Window& w) { w.minimized = false; });
}

Status window_show(const std::string& label) {
    return with_window(label, "show", [](Window& w) { w.shown = true; });
}

Status window_focus(const std::string& label) {
    return with_window(label, "focus", [](Window& w) { w.focused = true; });
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    if (!on_loop_thread()) {
        while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return done();
    }
    // The loop is held by the caller (the exit's wait): its posted work, the page's calls among it, runs
    // here meanwhile, and a stop signal, the person asking again, ends the wait.
    ShellState& s = state();
    int signal_fd = -1;
    {
        std::lock_guard lock(s.mutex);
        signal_fd = s.signal_fd;
    }
    while (!done()) {
        std::optional<std::function<void()>> work;
        {
            std::lock_guard lock(s.mutex);
            // Exit and close requests stay queued for the loop itself, after this wait.
            auto it = std::find_if(s.queue.begin(), s.queue.end(),
                                   [](const Item& item) { return std::holds_alternative<std::function<void()>>(item); });
            if (it != s.queue.end()) {
                work = std::move(std::get<std::function<void()>>(*it));
                s.queue.erase(it);
            }
        }
        if (work) {
            if (*work) (*work)();
            continue;
        }
        const auto now = Clock::now();
        if (now >= deadline) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        const int timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 100)) + 1;
        if (wait_for_work(s, signal_fd, timeout)) {
            std::lock_guard lock(s.mutex);
            s.exit_insisted = true;
            break;
        }
    }
    return done();
}

bool exit_insisted() {
    ShellState& s = state();
    std::lock_guard lock(s.mutex);
    return s.exit_insisted;
}

void hold_session_end(bool held) { (void)held; }  // a Linux session's end is a SIGTERM like any other

void show_alert(const std::string& title, const std::string& text) { trace("alert " + title + ": " + text); }
void show_alert_and_wait(const std::string& title, const std::string& text) { show_alert(title, text); }

WebViewMissing web_view_missing() { return WebViewMissing::nothing; }  // the page is served to any browser

Status create_window(const WindowSpec& spec) {
    ShellState& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.windows.count(spec.label) != 0) return make_error("a window labelled " + spec.label + " already exists");
        s.windows[spec.label] = Window{spec.url, spec.title};
    }
    trace("window " + spec.label + ": create " + spec.url);
    return {};
}

Status emit(const std::string& event, const std::string& payload_json) {
    trace("event " + event + ": " + payload_json);
    page_host::broadcast(event, payload_json);
    return {};
}

}  // namespace mv::platform::shell
