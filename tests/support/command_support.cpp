/*
 * Builds an App with AppState, an autostart service and CommandEffects whose side effects are only
 * logged, so command tests can dispatch real commands and check what they did. Settings start from
 * the defaults with the clips folder inside the test environment, optionally adjusted by the
 * caller. Tests steer the effects through the shared EffectLog (hotkey errors, buffer state,
 * hooks), start a command with start or call, and read emitted events and the logged effects
 * afterwards. place_clip and path_args make clip files and command arguments.
 */
#include "support/command_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/commands.h"
#include "json/value.h"
#include "json/write.h"
#include "main/startup.h"
#include "platform/fs.h"
#include "settings/settings_file.h"

namespace mv::test {

CommandBench::CommandBench(std::function<void(Settings&)> adjust) : effects_(std::make_shared<EffectLog>()) {
    ShellServices shell;
    // Events go into the bench itself under their own mutex, each stored as name, a space, then
    // payload.
    shell.emit = [this](const std::string& event, const std::string& payload) {
        std::lock_guard lock(events_mu_);
        events_.push_back(event + " " + payload);
        return Status{};
    };
    shell.window_exists = [](const std::string&) { return false; };
    app_ = std::make_unique<App>(std::move(shell));

    Settings settings = default_settings();
    settings.storage.clips_dir = clips_dir();
    // The adjuster runs after the clips folder is set, so a test can also redirect that folder.
    if (adjust) adjust(settings);
    app_->manage(std::make_shared<AppState>(settings, initial_runtime(true, true)));
    app_->manage(std::make_shared<AutostartService>(make_autostart_service()));

    auto log = effects_;
    CommandEffects e;
    // The hook is copied under the lock and called outside it after the file is written, so it may
    // use the log itself; it runs whether or not the write failed.
    e.write_settings = [log](const Settings& s) {
        std::function<void()> hook;
        {
            std::lock_guard lock(log->mu);
            hook = log->on_settings_write;
        }
        Status written = write_settings_file(s);
        if (hook) hook();
        return written;
    };
    // Records the save-clip hotkey, then answers whatever errors the test put in hotkey_errors.
    e.apply_hotkeys = [log](App&, const Hotkeys& h) {
        log->add("apply_hotkeys " + h.save_clip);
        std::lock_guard lock(log->mu);
        return log->hotkey_errors;
    };
    e.update_asset_scope = [log](App&, const std::string& folder) { log->add("update_asset_scope " + folder); };
    e.buffer_running = [log] {
        std::lock_guard lock(log->mu);
        return log->buffer_running;
    };
    e.stop_buffer = [log] { log->add("stop_buffer"); };
    e.start_restart_thread = [log](App&) { log->add("restart_buffer_thread"); };
    e.start_cleanup_thread = [log](App&, const CleanupBound& bound) {
        log->add("cleanup_thread");
        std::lock_guard lock(log->mu);
        log->cleanup_bounds.push_back(bound);
    };
    e.apply_autostart = [log](App&, bool on) { log->add(std::string("apply_autostart ") + (on ? "true" : "false")); };
    e.run_action = [log](App&, Action action) -> Status {
        log->add("run_action " + std::to_string(static_cast<int>(action)));
        std::function<void(Action)> hook;
        {
            std::lock_guard lock(log->mu);
            hook = log->on_action;
        }
        if (hook) hook(action);
        return {};
    };
    app_->manage(std::make_shared<CommandEffects>(std::move(e)));
}

// The clips folder sits inside the environment's folder, so each bench writes only to its own
// space.
std::string CommandBench::clips_dir() const { return env_.dir().file("Clipes"); }

std::string CommandBench::in_clips(std::initializer_list<std::string_view> parts) const {
    std::string path = clips_dir();
    for (auto part : parts) path = platform::path_join(path, part);
    return path;
}

// Makes a file of exactly `bytes` bytes by resizing an empty file, then sets its modification time
// from Unix seconds.
void place_clip(const std::string& path, std::uint64_t bytes, std::int64_t unix) {
    namespace fs = std::filesystem;
    const std::string parent = platform::path_parent(path);
    platform::create_dirs(parent);
    write_text(path, "");
    // Built from a u8string so the UTF-8 bytes of the path are read as UTF-8 on every platform.
    const fs::path native(std::u8string(path.begin(), path.end()));
    fs::resize_file(native, bytes);
    const auto when = std::chrono::sys_seconds(std::chrono::seconds(unix));
    fs::last_write_time(native, std::chrono::file_clock::from_sys(when));
}

std::string path_args(const std::string& path) {
    std::string out = R"({"path":)";
    json::append_string(out, path);
    return out + "}";
}

std::vector<std::string> CommandBench::events() {
    std::lock_guard lock(events_mu_);
    return events_;
}

bool CommandBench::start(const std::string& name, const std::string& args_json,
                         std::shared_ptr<CommandAnswerSeen> seen, std::shared_ptr<std::atomic<bool>> done) {
    // Malformed test JSON marks the test failed and returns false without dispatching anything.
    auto args = json::parse_value(args_json);
    if (!args) {
        ADD_FAILURE() << "bad test arguments: " << args.error();
        return false;
    }
    // The answer counter lets tests catch a command that answers twice; `done` is set last, after
    // the answer is stored.
    return dispatch_command(*app_, name, std::move(*args), [seen, done](Result<std::string> answer) {
        ++seen->answers;
        seen->ok = answer.ok();
        seen->text = answer.ok() ? answer.value() : answer.error();
        done->store(true);
    });
}

CommandAnswerSeen CommandBench::call(const std::string& name, const std::string& args_json) {
    auto seen = std::make_shared<CommandAnswerSeen>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    seen->handled = start(name, args_json, seen, done);
    if (!seen->handled) return *seen;
    // A command that never answers fails the test, but whatever was seen so far is still returned.
    if (!wait_until([&] { return done->load(); })) ADD_FAILURE() << name << " never answered";
    return *seen;
}

}  // namespace mv::test
