#pragma once
// The life of one replay-buffer session on the thread "capture": encoder choice, window wait, the
// video (and audio) FFmpeg runs with their monitor, the fallback after short runs, and the end.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/session.h"
#include "capture/video.h"
#include "platform/game_window.h"
#include "platform/process.h"
#include "platform/video_host.h"

namespace mv {

// What the loop asks of the system, replaceable by tests as a whole.
struct CaptureHooks {
    std::function<std::optional<std::string>()> find_ffmpeg;
    std::function<platform::VideoHost()> video_host;
    EncoderProbe probe;
    std::function<std::vector<platform::TopLevelWindow>(std::uint32_t pid)> windows_of;
    std::function<bool(std::uint32_t pid)> game_exists;
    std::function<Result<platform::Process>(const platform::ProcessOptions&)> start_process;  // both FFmpeg runs
};
CaptureHooks default_capture_hooks();
// The hooks every session uses; tests swap them before starting one.
CaptureHooks& capture_hooks();

inline constexpr std::int64_t kMinGameWindowArea = 320 * 240;

// The largest window (the first of equal ones), if it is large enough to be the game's.
std::optional<platform::TopLevelWindow> pick_game_window(const std::vector<platform::TopLevelWindow>& windows);

// "exit code: 3", or for codes with the top bit set "exit code: 0xc0000005".
std::string exit_status_text(int code);
// The last four lines of an FFmpeg log, newest first, joined with " | ".
std::string last_log_lines(std::string_view text);

void run_replay_buffer(App& app, const std::string& ffmpeg, const Recording& recording, const std::string& buffer_dir,
                       std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<ChildSlot> child,
                       std::uint32_t game_pid);

}  // namespace mv

namespace mv {

// The session end's last steps, owned by the session slot: capture_active cleared, the session
// removed when it is still this thread's own (`stop` is its identity). True when a start arrived
// while it was stopping; the caller then runs start_buffer.
bool release_session(App& app, const std::shared_ptr<std::atomic<bool>>& stop);

}  // namespace mv
