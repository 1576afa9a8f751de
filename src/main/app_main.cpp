#include "main/app_main.h"

#include <cstdio>
#include <memory>

#include "app.h"
#include "hotkeys/hotkeys.h"
#include "log.h"
#include "main/startup.h"
#include "platform/fs.h"
#include "platform/instance.h"
#include "platform/shell.h"
#include "platform/thread.h"

namespace mv {

int app_main(std::vector<std::string> args) {
    const bool minimized = is_minimized(args);

    // The process-wide application handle. Never destroyed: the detached threads may still reach the
    // shared state while the process ends.
    static App& app = *new App;

    // The single-instance guard acts first: a second start hands over and leaves before any set-up.
    std::string why;
    auto role = platform::claim_single_instance(
        app_data_dir(), args, platform::current_dir(),
        [](std::vector<std::string> forwarded, std::string cwd) { on_second_instance(app, forwarded, cwd); }, &why,
        kWaitingForEarlierExit);
    if (role == platform::InstanceRole::second) return 0;
    if (role == platform::InstanceRole::cannot_run) {
        // Never a silent end: the person double-clicked and must learn why nothing opens, and what to do.
        log_line("início recusado: " + why);
        platform::shell::show_alert_and_wait("Mirevolt", kEarlierCopyNotAnswering);
        return kCannotRunExitCode;
    }

    app.manage(std::make_shared<AutostartService>(make_autostart_service()));
    app.manage(std::make_shared<HotkeyService>(HotkeyService{platform::hotkeys::system_service()}));

    std::optional<Result<AppContext>> context;
    constexpr std::size_t kContextStack = 8 * 1024 * 1024;
    if (auto ran = platform::run_on_thread_and_wait(kContextStack, [&] { context = generate_context(); }); !ran) {
        fatal("unable to create thread with 8MiB stack");
    }
    if (!context || !*context) {
        const std::string reason = context ? (*context).error() : std::string("sem resultado");
        log_line("falha ao preparar a interface: " + reason);
        std::fprintf(stderr, "falha ao preparar a interface: %s\n", reason.c_str());
        return 101;
    }
    app.manage(std::make_shared<AppContext>(std::move(context->value())));

    platform::shell::Handlers handlers;
    handlers.on_start = [minimized] { return setup(app, minimized); };
    handlers.on_run_event = [](platform::shell::RunEvent& event) { on_run_event(app, event); };
    handlers.session_end_reason = kSessionEndReason;
    handlers.on_power = [](platform::shell::PowerChange change) { on_power_change(app, change); };
    return platform::shell::run(std::move(handlers));
}

}  // namespace mv
