#pragma once
// Game detection: the foreground hook thread, the detection loop with its exit watchers, and the
// process helpers it shares with the rest of the program (known games, image paths, executable names).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foreground.h"
#include "platform/process_wait.h"
#include "settings/settings.h"
#include "util/channel.h"
#include "util/result.h"

namespace mv {

class App;

// A window handle as it crosses the platform layer.
using WindowHandle = std::uint64_t;

// The sending end of the foreground channel, filled once by setup before "fg-hook" starts.
inline SetOnce<Sender<WindowHandle>> FOREGROUND_SENDER;

// Body of "fg-hook": follows foreground changes and sends them into the foreground channel.
void fg_hook_thread();
// A window came to the front: sends it through FOREGROUND_SENDER, or drops it while that is empty.
void on_foreground_event(WindowHandle window);

// Body of "game-detect": judges each window it receives, in order, for the life of the program (the
// window in front at start among them: the watch reports it once it follows changes).
void game_detect_thread(App& app, Receiver<WindowHandle> windows);
void detect_games(App& app, Receiver<WindowHandle> windows);
// Body of one "game-exit-wait": waits for the game's process to end, then clears it and stops the
// buffer, unless another game has become current meanwhile.
void watch_game_exit(App& app, std::uint32_t pid, std::string name);

// A window's rectangle covers its monitor's entirely (overhanging counts).
bool covers_monitor(const platform::Rect& window, const platform::Rect& monitor);

// What judging a window and watching a game's exit ask of the system and of the neighbouring
// modules. detection_effects() gives the real ones; tests replace single members.
struct DetectionEffects {
    std::uint32_t own_pid = 0;
    std::function<std::uint32_t(WindowHandle)> window_pid;
    std::function<std::optional<std::string>(std::uint32_t)> image_path;
    std::function<bool(WindowHandle)> full_screen;
    std::function<Status(const Settings&)> write_settings;
    std::function<bool()> ffmpeg_found;
    std::function<void(App&, const std::string&)> notify;
    std::function<bool()> buffer_running;
    std::function<void(App&)> start_buffer;
    std::function<void()> stop_buffer;
    std::function<void(std::string_view)> log;
    // Starts the exit watcher of a game that became current; a failure to start it is dropped.
    std::function<void(App&, std::uint32_t pid, const std::string& name)> watch_exit;
    // The watcher: the game's process opened once, by its id, when the watch starts (nothing when it
    // has already ended), and the pause between two looks at its exit code where it refuses the wait.
    std::function<std::unique_ptr<platform::ProcessWatch>(std::uint32_t)> watch_process;
    std::chrono::milliseconds exit_poll_interval{2000};
};
DetectionEffects detection_effects();

// One foreground window judged, in the order of the detection rules.
void judge_window(App& app, const DetectionEffects& fx, WindowHandle window);
void watch_game_exit(App& app, const DetectionEffects& fx, std::uint32_t pid, const std::string& name);

// The full image path of a process, or nothing once it cannot be opened, has exited, or its path
// needs 1024 characters or more (never a cut one). Unpaired surrogates read as U+FFFD.
std::optional<std::string> exe_path_of_pid(std::uint32_t pid);
// The file name after the last "\" or "/", lower-cased with the full Unicode mapping.
std::string exe_name_of_path(std::string_view path);
// The display name of a known game's executable (exact, case-sensitive file name).
std::optional<std::string> known_game(std::string_view exe);

}  // namespace mv
