#include <cstdlib>

#include "actions/actions.h"
#include "app.h"
#include "capture/session.h"
#include "capture/work_progress.h"
#include "clips/clips.h"
#include "json/write.h"
#include "log.h"
#include "main/startup.h"
#include "platform/instance.h"
#include "platform/tray.h"
#include "state/state.h"

namespace mv {

namespace {

// From the moment the exit is asked, a new start waits for this one to end instead of handing over, and
// tells a slow exit from a hung one by whether the work the exit waits for moves on.
void refuse_new_starts() { platform::refuse_hand_overs(work_progress); }

// Without the web view no window ever opens, and the log line reaches nobody: each time the person asks for
// the window they are told why and what to do, whatever the notification setting.
void tell_web_view_missing(App& app) {
    using platform::shell::WebViewMissing;
    const auto& shell = app.shell();
    const WebViewMissing missing = shell.web_view_missing ? shell.web_view_missing() : WebViewMissing::nothing;
    if (missing == WebViewMissing::nothing || !shell.show_alert) return;
    shell.show_alert(kProductName,
                     missing == WebViewMissing::runtime ? kWebViewRuntimeMissingText : kProgramFilesIncompleteText);
}

}  // namespace

void open_main_window(App& app, const std::optional<std::string>& route) {
    const auto& shell = app.shell();
    if (shell.window_exists(kMainWindow)) {
        (void)shell.window_unminimize(kMainWindow);
        (void)shell.window_show(kMainWindow);
        (void)shell.window_focus(kMainWindow);
        if (route) {
            std::string payload;
            json::append_string(payload, *route);
            (void)app.emit("navigate", payload);
        }
        return;
    }
    platform::shell::WindowSpec spec;
    spec.label = kMainWindow;
    spec.url = route ? "index.html#" + *route : std::string("index.html");
    spec.title = kProductName;
    spec.width = 1180;
    spec.height = 760;
    spec.min_width = 560;
    spec.min_height = 480;
    if (auto created = shell.create_window(spec); !created) {
        log_line("falha ao abrir janela: " + created.error());
        tell_web_view_missing(app);
    }
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd) {
    (void)args;
    (void)cwd;
    open_main_window(app, std::nullopt);
}

void exit_app(App& app, int code) {
    refuse_new_starts();
    if (app.shell().request_exit(code)) return;
    // No loop to take the request: the end it would have run, here.
    settle_before_exit(app);
    std::exit(code);
}

void on_run_event(App& app, platform::shell::RunEvent& event) {
    using Kind = platform::shell::RunEventKind;
    switch (event.kind) {
        case Kind::exit:
            // The capture's and the library's FFmpeg runs end, and their folders and temporary files go,
            // before the program does. The library's first: an assembly the settle gave up on still reads
            // the buffer folder, which goes only once it has ended.
            end_library_runs();
            end_buffer_at_exit();
            log_line("Mirevolt encerrado");
            platform::tray::remove();
            break;
        case Kind::exit_requested:
            // Without a code the last window has closed: the program stays in the tray.
            if (!event.exit_code) {
                event.prevent_exit = true;
                break;
            }
            // Every explicit end comes this way (the tray's quit, the window closed with close_to_tray
            // off, SIGINT and SIGTERM, the X server gone): a running recording and the saves under way
            // are finished first, for as long as they move on. A start made meanwhile waits for the end.
            refuse_new_starts();
            settle_before_exit(app);
            break;
        case Kind::session_ending:
            // Logoff or shutdown: the same orderly end as "Sair completamente"; the shell then ends the run.
            refuse_new_starts();
            settle_before_exit(app);
            break;
        case Kind::close_requested: {
            bool to_tray = app.state<AppState>().settings.with(
                [](const Settings& s) { return s.general.close_to_tray; });
            if (!to_tray) exit_app(app, 0);
            break;
        }
    }
}

}  // namespace mv
