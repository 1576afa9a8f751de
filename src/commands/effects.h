#pragma once
// What the commands set going outside the command layer: the settings file of a save, the hotkeys, the asset scope, the replay
// buffer, the cleanup, autostart and the four actions. The program uses the real services; a test
// registers its own CommandEffects in the App to watch them.
#include <functional>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "clips/clips.h"
#include "settings/settings.h"
#include "util/result.h"

namespace mv {

class App;

struct CommandEffects {
    std::function<Status(const Settings&)> write_settings;  // the settings file writer
    std::function<std::vector<std::string>(App&, const Hotkeys&)> apply_hotkeys;
    std::function<void(App&, const std::string&)> update_asset_scope;
    std::function<bool()> buffer_running;
    std::function<void()> stop_buffer;
    std::function<void(App&)> start_restart_thread;  // the unnamed buffer-restart thread
    std::function<void(App&, const CleanupBound&)> start_cleanup_thread;  // the unnamed clean-up thread
    std::function<void(App&, bool)> apply_autostart;
    std::function<Status(App&, Action)> run_action;
};

CommandEffects real_command_effects();
// The record registered in the App, else the real services.
const CommandEffects& command_effects(App& app);

}  // namespace mv
