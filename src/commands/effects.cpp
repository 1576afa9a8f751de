/*
 * Builds the CommandEffects record that connects each effect to the program's real services, and
 * chooses between that record and one registered in the App. Background effects start unnamed
 * threads whose start failure is only logged.
 */
#include "commands/effects.h"

#include "app.h"
#include "capture/session.h"
#include "clips/clips.h"
#include "hotkeys/hotkeys.h"
#include "log.h"
#include "main/startup.h"
#include "platform/thread.h"
#include "settings/settings_file.h"

namespace mv {

namespace {

void spawn_unnamed(std::function<void()> body, const char* what) {
    // The caller is never told of a failed start; the effect just does not happen.
    if (auto started = platform::spawn_thread("", 0, std::move(body)); !started) {
        log_line(std::string("falha ao iniciar ") + what + ": " + started.error());
    }
}

}  // namespace

CommandEffects real_command_effects() {
    CommandEffects e;
    e.write_settings = [](const Settings& settings) { return write_settings_file(settings); };
    e.apply_hotkeys = [](App& app, const Hotkeys& hotkeys) { return apply_hotkeys(app, hotkeys); };
    e.update_asset_scope = [](App& app, const std::string& folder) { update_asset_scope(app, folder); };
    e.buffer_running = [] { return buffer_running(); };
    e.stop_buffer = [] { stop_buffer(); };
    e.start_restart_thread = [](App& app) {
        // The thread holds the App by reference, so the App must outlive it.
        spawn_unnamed([&app] { restart_buffer_thread(app); }, "reinício do buffer");
    };
    e.start_cleanup_thread = [](App& app, const CleanupBound& bound) {
        // The bound is copied into the thread, so the caller's value may go away once this
        // returns.
        spawn_unnamed([&app, bound] { cleanup_thread(app, bound); }, "limpeza automática");
    };
    e.apply_autostart = [](App& app, bool enabled) { apply_autostart(app, enabled); };
    e.run_action = [](App& app, Action action) { return run_action(app, action); };
    return e;
}

const CommandEffects& command_effects(App& app) {
    // A registered record wins on every call, not only the first.
    if (const CommandEffects* registered = app.try_state<CommandEffects>()) return *registered;
    // Built once on first use and never freed, so the returned reference stays valid for the rest
    // of the process.
    static const CommandEffects& real = *new CommandEffects(real_command_effects());
    return real;
}

}  // namespace mv
