/*
 * Holds the fatal-error exit and the default shell services. fatal logs, writes to stderr and
 * aborts; platform_shell_services fills every ShellServices field with its platform::shell
 * function.
 */
#include "app.h"

#include <cstdio>
#include <cstdlib>

#include "log.h"

namespace mv {

void fatal(std::string_view what) {
    std::string text(what);
    log_line("erro fatal: " + text);
    std::fprintf(stderr, "Mirevolt: %s\n", text.c_str());
    // std::abort ends the process without running destructors or atexit handlers.
    std::abort();
}

ShellServices platform_shell_services() {
    namespace shell = platform::shell;
    ShellServices s;
    s.window_exists = shell::window_exists;
    s.window_unminimize = shell::window_unminimize;
    s.window_show = shell::window_show;
    s.window_focus = shell::window_focus;
    s.create_window = shell::create_window;
    s.web_view_missing = shell::web_view_missing;
    s.emit = shell::emit;
    s.request_exit = shell::request_exit;
    s.show_alert = shell::show_alert;
    return s;
}

}  // namespace mv
