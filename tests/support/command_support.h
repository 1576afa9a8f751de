#pragma once
// A program state for command tests: settings in a temporary folder, a shell that records events,
// the commands' outside effects recorded, and a call that waits for the one answer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "commands/effects.h"
#include "state/state.h"
#include "support/test_support.h"

namespace mv::test {

struct CommandAnswerSeen {
    bool handled = false;
    bool ok = false;
    std::string text;  // the JSON result, or the error text
    int answers = 0;
};

// Every outside effect a command set going, in order ("apply_hotkeys", "stop_buffer", ...).
struct EffectLog {
    std::mutex mu;
    std::vector<std::string> calls;
    bool buffer_running = false;
    std::vector<std::string> hotkey_errors;
    std::function<void(Action)> on_action;
    std::function<void()> on_settings_write;  // runs just after save_settings wrote the file
    std::vector<CleanupBound> cleanup_bounds;  // what each cleanup thread was allowed to delete

    void add(std::string call) {
        std::lock_guard lock(mu);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mu);
        return std::exchange(calls, {});
    }
};

class CommandBench {
public:
    // Settings start from the defaults with the clips folder in the temporary folder.
    explicit CommandBench(std::function<void(Settings&)> adjust = {});

    App& app() { return *app_; }
    AppState& state() { return app_->state<AppState>(); }
    EffectLog& effects() { return *effects_; }
    const ScopedAppEnv& env() const { return env_; }
    std::string clips_dir() const;
    // A path in the clips folder, one component after the other.
    std::string in_clips(std::initializer_list<std::string_view> parts) const;
    std::vector<std::string> events();

    // Dispatches one call with its arguments as JSON text and waits for the answer.
    CommandAnswerSeen call(const std::string& name, const std::string& args_json = "{}");
    // Dispatches without waiting; the answer arrives in `seen` and `done` turns true.
    bool start(const std::string& name, const std::string& args_json, std::shared_ptr<CommandAnswerSeen> seen,
               std::shared_ptr<std::atomic<bool>> done);

private:
    ScopedAppEnv env_;
    std::mutex events_mu_;
    std::vector<std::string> events_;
    std::shared_ptr<EffectLog> effects_;
    std::unique_ptr<App> app_;
};

// A file of `bytes` (sparse where the system allows) last written at `unix` seconds, its folders made.
void place_clip(const std::string& path, std::uint64_t bytes, std::int64_t unix);

// {"path":"..."} for the commands that take one path.
std::string path_args(const std::string& path);

}  // namespace mv::test
