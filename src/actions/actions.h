#pragma once
// The four actions reached from the hotkeys, the tray and the page, the live microphone flag, and
// the desktop notification.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mv {

class App;

// Whether the microphone goes into what is recorded right now; set at start from audio_mic.
inline std::atomic<bool> MIC_ENABLED{true};

enum class Action : std::uint8_t { SaveClip = 0, ToggleRecording = 1, ToggleMic = 2, ToggleBuffer = 3 };

// "save_clip", "toggle_recording", "toggle_mic", "toggle_buffer" (exact); nothing otherwise.
std::optional<Action> action_from_name(std::string_view name);

// Runs one action on the caller's thread; outcomes reach the user as sounds, notifications and events.
void run_action(App& app, Action action);

// How long the work in flight may stand still before the exit stops waiting for it.
inline constexpr std::chrono::milliseconds kSettleStallLimit = std::chrono::seconds(30);

// Before an explicit exit: asks a running manual recording to stop and waits for it and for the saves
// under way, as long as their files keep changing; gives up once nothing has moved for `stall_limit`.
void settle_before_exit(App& app, std::chrono::milliseconds stall_limit = kSettleStallLimit);

// Waits until `done` answers true, as long as `progress` keeps changing its answer: false once it has
// given the same answer for `stall_limit`. On the loop's thread the loop keeps handling its messages.
bool wait_while_moving(const std::function<bool()>& done, const std::function<std::uint64_t()>& progress,
                       std::chrono::milliseconds stall_limit);

// A desktop notification titled with the product name, when notifications are on.
void notify(App& app, const std::string& message);

}  // namespace mv
