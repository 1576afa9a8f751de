#pragma once
// The four actions reached from the hotkeys, the tray and the page, the live microphone flag, and
// the desktop notification.
#include <atomic>
#include <cstdint>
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

// Before an explicit exit: asks a running manual recording to stop and waits, for a bounded time,
// for it and for saves under way.
void settle_before_exit(App& app);

// A desktop notification titled with the product name, when notifications are on.
void notify(App& app, const std::string& message);

}  // namespace mv
