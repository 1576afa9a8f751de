// Provides: X displays whose lost server is logged and ends the program through its event loop, every
// X-dependent thread then stopping; Xlib's default would end the process at once, with no clean-up.
// Leaves out: reconnecting to a server that comes back.
#include "platform/posix/x11_display.h"

#include <X11/Xlib.h>
// Xlib defines Status as a macro; the program's own Status is meant below.
#undef Status

#include <atomic>
#include <mutex>
#include <string>

#include "log.h"
#include "platform/shell.h"

namespace mv::platform::x11 {

namespace {

// The program ends with this code when its X server goes away.
constexpr int kLostServerExitCode = 1;

std::atomic<bool> g_lost{false};

// Xlib's message to standard error is enough for the report; the decision is the exit handler's.
int quiet_io_error(Display*) { return 0; }

// Called by Xlib in place of exit(): the call that met the loss returns, the display is dead from
// now on, and the program ends through its event loop.
void on_lost_server(Display* display, void*) {
    if (g_lost.exchange(true)) return;
    const char* name = display ? DisplayString(display) : "";
    log_line(std::string("conexão com o servidor X perdida (") + (name ? name : "") + "); encerrando");
    (void)shell::request_exit(kLostServerExitCode);
}

}  // namespace

_XDisplay* open_display(const char* name) {
    static std::once_flag once;
    std::call_once(once, [] { XSetIOErrorHandler(quiet_io_error); });
    if (g_lost.load()) return nullptr;
    Display* display = XOpenDisplay(name);
    if (display) XSetIOErrorExitHandler(display, on_lost_server, nullptr);
    return display;
}

bool server_lost() { return g_lost.load(); }

}  // namespace mv::platform::x11
