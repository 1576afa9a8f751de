#pragma once
// The window shell: the event loop on the main thread, the one main window, run events and
// events sent to the page. One shell per process.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"

namespace mv::platform::shell {

struct WindowSpec {
    std::string label;
    std::string url;  // the page address inside the embedded interface, e.g. "index.html#mixer"
    std::string title;
    int width = 0, height = 0;          // inner size, logical pixels
    int min_width = 0, min_height = 0;  // minimum inner size
    bool web_view = true;  // false: the bare window without the page (the shell's own window tests)
};

// session_ending: the system is ending the user's session (Windows: logoff, shutdown, restart). The
// handler finishes what must be kept before it returns; the shell then ends the run with code 0 and
// the exit event, whatever the handler did.
enum class RunEventKind { exit, exit_requested, close_requested, session_ending };

struct RunEvent {
    RunEventKind kind = RunEventKind::exit;
    std::optional<int> exit_code;  // exit_requested: present for an explicit exit
    std::string window_label;      // close_requested
    bool prevent_exit = false;     // exit_requested: set by the handler to keep running
};

// The machine goes to sleep (or hibernates), and wakes again.
enum class PowerChange { suspending, resumed };

// Why no window with a web view can be made: nothing (one can), the system lacks the web view's runtime, or
// the program's own files are incomplete (Windows: WebView2Loader.dll missing beside the program).
enum class WebViewMissing { nothing, runtime, program_files };

struct Handlers {
    // Runs once on the main thread when the loop starts, before any window exists. An error is
    // fatal: the shell writes it to standard error and the process exits with code 1.
    std::function<Status()> on_start;
    std::function<void(RunEvent&)> on_run_event;
    // What the system shows as the reason the session waits while session_ending is handled.
    std::string session_end_reason;
    // On the main thread. suspending: the handler ends what cannot survive the sleep before it returns
    // (Windows allows about two seconds). Linux: never called.
    std::function<void(PowerChange)> on_power;
};

// Runs the event loop on the calling thread until an exit goes ahead, then returns its code.
// Linux: SIGINT, SIGTERM and SIGHUP ask for an exit with code 0.
int run(Handlers handlers);

// Any thread. Asks the loop to end with `code`; false when the loop is not running.
bool request_exit(int code);
// Any thread. Runs `fn` on the main thread inside the loop.
void post(std::function<void()> fn);
// True on the thread that runs the loop, while it runs (its start handler included).
bool on_loop_thread();
// Waits until `done` answers true or `limit` has passed, asking it every 100 ms; true when it answered
// true. On the loop's thread the loop goes on handling its messages meanwhile, so the windows, the tray
// and the hotkeys keep answering (Windows), or the posted work runs, the page's calls among it, and a
// stop signal ends the wait at once (Linux); elsewhere a plain wait.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);
// True once the end was asked for again while the loop's thread waited in wait_until (Linux: SIGINT,
// SIGTERM or SIGHUP during that wait). Windows: never.
bool exit_insisted();
// Any thread. Work that the end of the session would lose has begun (true) or ended (false); counted.
// While any is under way the system is told why the session's end should wait, with the handlers'
// session_end_reason (Windows: a shutdown block reason on the program's hidden top-level window, so that
// a logoff waits for it instead of ending the program after a few seconds). Linux: nothing.
void hold_session_end(bool held);
// Any thread. A message the person must see whatever the notification setting, with an OK button
// (Windows: a message box of its own, one at a time; asked again while it is up, it comes to the front).
// Linux: a line on standard error.
void show_alert(const std::string& title, const std::string& text);
// Before the loop runs: the same message, shown until the person answers it (Windows: a message box on the
// calling thread). Linux: a line on standard error.
void show_alert_and_wait(const std::string& title, const std::string& text);
// Any thread. Closes a window as its close button does: close_requested is raised first.
void request_close(const std::string& label);

bool window_exists(const std::string& label);
Status window_unminimize(const std::string& label);
Status window_show(const std::string& label);
Status window_focus(const std::string& label);
Status create_window(const WindowSpec& spec);
// What keeps any window with a web view from being made on this system; Linux: nothing.
WebViewMissing web_view_missing();
// Sends an event with a JSON payload to the page of every window.
Status emit(const std::string& event, const std::string& payload_json);

}  // namespace mv::platform::shell
