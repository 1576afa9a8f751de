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

#include "platform/exit_wait.h"
#include "util/result.h"

namespace mv {

class App;

// Whether the microphone goes into what is recorded right now; set at start from audio_mic.
inline std::atomic<bool> MIC_ENABLED{true};

enum class Action : std::uint8_t { SaveClip = 0, ToggleRecording = 1, ToggleMic = 2, ToggleBuffer = 3 };

// "save_clip", "toggle_recording", "toggle_mic", "toggle_buffer" (exact); nothing otherwise.
std::optional<Action> action_from_name(std::string_view name);

// Runs one action on the caller's thread; outcomes reach the user as sounds, notifications and events.
// Once the program's exit has begun, an action that would start work (a save, a recording, the buffer
// switched) is refused and reported as any refusal; the error is then that refusal's message.
Status run_action(App& app, Action action);

// Why nothing new starts while the program ends, after "Clipe não salvo: " and the like.
inline constexpr const char* kExitingReason = "o Mirevolt está encerrando.";
// The exit has begun (the runtime's `exiting`).
bool exit_begun(App& app);
// The exit has stopped waiting for the work under way (the runtime's `exit_gave_up`).
bool exit_gave_up(App& app);

// How long the work in flight may stand still before the exit stops waiting for it.
inline constexpr std::chrono::milliseconds kSettleStallLimit = std::chrono::seconds(30);

// Before an explicit exit: from here on nothing new starts (the page is told); asks a running manual
// recording to stop and waits for it and for the saves under way, their FFmpeg runs raised to normal
// priority, as long as they move on (work_progress). Gives up once nothing has moved for `stall_limit`,
// or at once when the person asks for the end again: logs what is given up, ends the library's FFmpeg
// runs and lets the abandoned work log what it lost.
void settle_before_exit(App& app, std::chrono::milliseconds stall_limit = kSettleStallLimit);

// Waits until `done` answers true, as long as `progress` keeps changing its answer: false once readings of
// the same figure have spanned `stall_limit`. An answer of nothing (progress unknown), or of a figure read
// longer than `stall_limit` ago, is no sign of standing still: the time around it does not count. On the
// loop's thread the loop keeps handling its messages.
bool wait_while_moving(const std::function<bool()>& done,
                       const std::function<std::optional<platform::ProgressFigure>()>& progress,
                       std::chrono::milliseconds stall_limit);
// The same, reading the progress on the waiting thread at each look.
bool wait_while_moving(const std::function<bool()>& done, const std::function<std::uint64_t()>& read_progress,
                       std::chrono::milliseconds stall_limit);

// A desktop notification titled with the product name, when notifications are on.
void notify(App& app, const std::string& message);

}  // namespace mv
