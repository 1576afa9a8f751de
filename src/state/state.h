#pragma once
// AppState: the live state the whole program shares, each part behind its own lock.
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings.h"

namespace mv {

[[noreturn]] void fatal(std::string_view what);

struct CurrentGame {
    std::string name;
    std::string exe;
    std::string path;
    std::uint32_t pid = 0;
    std::uint64_t since = 0;  // Unix seconds at detection

    bool operator==(const CurrentGame&) const = default;
};

struct GameCandidate {
    std::string exe;
    std::string path;

    bool operator==(const GameCandidate&) const = default;
};

inline constexpr std::size_t kMaxCandidates = 10;

struct RuntimeState {
    std::optional<CurrentGame> current_game;
    bool buffer_enabled = true;
    bool mic_in_recording = true;
    bool manual_recording = false;
    std::vector<GameCandidate> candidates;  // newest first, at most kMaxCandidates
    std::vector<std::string> hotkey_errors;
    bool capture_engine_available = false;
    bool capture_active = false;
    std::optional<std::string> last_clip;
    // Part of the last clip's picture has no sound (its notice said "som incompleto"). In the
    // get_runtime reply only while true, as "last_clip_sound_incomplete".
    bool last_clip_sound_incomplete = false;
    // The buffer was switched off because the capture kept failing; not part of the get_runtime reply.
    bool capture_gave_up = false;
    // The program is ending and finishes the saves and the recording under way: nothing new starts. In
    // the get_runtime reply only while true, as "exiting".
    bool exiting = false;
    // The exit stopped waiting: the work still under way is abandoned. Not part of the reply.
    bool exit_gave_up = false;

    bool operator==(const RuntimeState&) const = default;
};

inline RuntimeState clone_runtime(const RuntimeState& r) { return r; }

// The get_runtime reply: compact, keys in declaration order.
std::string runtime_to_json(const RuntimeState& runtime);

// The runtime state right after start-up.
RuntimeState initial_runtime(bool audio_mic, bool capture_engine_available);

struct CpuSample {
    std::chrono::steady_clock::time_point at;
    std::uint64_t cpu_time_100ns = 0;  // kernel plus user
};

// A value behind its own lock. The lock is held only while `fn` runs; a failure inside leaves the
// value in an unknown state, which ends the program rather than letting others read it.
template <class T>
class Guarded {
public:
    explicit Guarded(T value) : value_(std::move(value)) {}

    template <class F>
    decltype(auto) with(F&& fn) {
        std::lock_guard lock(mu_);
        try {
            return std::forward<F>(fn)(value_);
        } catch (...) {
            fatal("estado compartilhado corrompido");
        }
    }

    T copy() const {
        std::lock_guard lock(mu_);
        return value_;
    }

private:
    mutable std::mutex mu_;
    T value_;
};

struct AppState {
    AppState(Settings settings, RuntimeState runtime)
        : cpu_sample(std::nullopt), runtime(std::move(runtime)), settings(std::move(settings)) {}

    Guarded<std::optional<CpuSample>> cpu_sample;
    Guarded<RuntimeState> runtime;
    Guarded<Settings> settings;
};

}  // namespace mv
