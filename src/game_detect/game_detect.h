#pragma once
// Game detection: the foreground hook thread, the detection loop and the process helpers it shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/channel.h"

namespace mv {

class App;

// A window handle as it crosses the platform layer.
using WindowHandle = std::uint64_t;

// The sending end of the foreground channel, filled once by setup before "fg-hook" starts.
inline SetOnce<Sender<WindowHandle>> FOREGROUND_SENDER;

// Body of "fg-hook": follows foreground changes and sends them into the foreground channel.
void fg_hook_thread();
// Body of "game-detect": judges each foreground window it receives.
void detect_games(App& app, Receiver<WindowHandle> windows);

// The full image path of a process, or nothing once it cannot be opened or has exited.
std::optional<std::string> exe_path_of_pid(std::uint32_t pid);
// The display name of a known game's executable (exact, case-sensitive file name).
std::optional<std::string> known_game(std::string_view exe);

}  // namespace mv
