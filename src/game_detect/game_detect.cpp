#include "game_detect/game_detect.h"

#include <condition_variable>
#include <mutex>

#include "app.h"
#include "platform/process.h"

namespace mv {

void fg_hook_thread() {
    // The foreground hook arrives with game detection proper; until then the thread only holds its
    // place for the life of the process, as the hook's message loop will.
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    cv.wait(lock, [] { return false; });
}

void detect_games(App& app, Receiver<WindowHandle> windows) {
    (void)app;
    for (;;) (void)windows.recv();
}

std::optional<std::string> exe_path_of_pid(std::uint32_t pid) { return platform::process_image_path(pid); }

std::optional<std::string> known_game(std::string_view exe) {
    (void)exe;
    return std::nullopt;
}

}  // namespace mv
