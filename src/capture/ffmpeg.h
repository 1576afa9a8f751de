#pragma once
// Finding the program's own FFmpeg.
#include <optional>
#include <string>

namespace mv {

// The FFmpeg executable beside the program, looked up afresh at each call.
std::optional<std::string> find_ffmpeg();

}  // namespace mv
