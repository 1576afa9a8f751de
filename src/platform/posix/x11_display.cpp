// Provides: X displays whose lost server is logged and ends the program through its event loop, every
// X-dependent thread then stopping; Xlib's default would end the process at once, with no clean-up.
// Protocol errors never end the program either. Leaves out: reconnecting to a server that comes back.
//
// A display learns its exit handler only once XOpenDisplay has returned, but XOpenDisplay already
// talks to the server: a server that goes in that moment would reach Xlib's default exit(1) and skip
// the orderly end. The IO error handler, which Xlib calls first, knows that case by the thread being
// inside open_display: it tells the loss and holds that thread until the program ends.
#include "platform/posix/x11_display.h"

#include <X11/Xlib.h>
// Xlib defines Status as a macro; the program's own Status is meant below.
#undef Status

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "log.h"
#include "platform/shell.h"

namespace mv::platform::x11 {

namespace {

// The program ends with this code when its X server goes away.
constexpr int kLostServerExitCode = 1;

std::atomic<bool> g_lost{false};
thread_local bool t_opening = false;
thread_local int* t_error_code = nullptr;

// Called by Xlib in place of exit(): the call that met the loss returns, the display is dead from
// now on, and the program ends through its event loop.
void on_lost_server(Display* display, void*) {
    if (g_lost.exchange(true)) return;
    const char* name = display ? DisplayString(display) : "";
    log_line(std::string("conexão com o servidor X perdida (") + (name ? name : "") + "); encerrando");
    (void)shell::request_exit(kLostServerExitCode);
}

int on_io_error(Display* display) {
    // A display given its exit handler: that handler follows and the call returns.
    if (!t_opening) return 0;
    on_lost_server(display, nullptr);
    // The event loop's own thread cannot wait for an end it has to run itself; Xlib's exit(1) it is.
    if (shell::on_loop_thread()) return 0;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int on_protocol_error(Display*, XErrorEvent* error) {
    if (t_error_code) *t_error_code = error->error_code;
    return 0;
}

void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetIOErrorHandler(on_io_error);
        XSetErrorHandler(on_protocol_error);
    });
}

}  // namespace

_XDisplay* open_display(const char* name) {
    install_handlers();
    if (g_lost.load()) return nullptr;
    t_opening = true;
    Display* display = XOpenDisplay(name);
    if (display) XSetIOErrorExitHandler(display, on_lost_server, nullptr);
    t_opening = false;
    return display;
}

bool server_lost() { return g_lost.load(); }

ErrorScope::ErrorScope() : outer_(t_error_code) {
    install_handlers();
    t_error_code = &code_;
}

ErrorScope::~ErrorScope() { t_error_code = outer_; }

}  // namespace mv::platform::x11
