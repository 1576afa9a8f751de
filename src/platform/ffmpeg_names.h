#pragma once
// The file names under which the program's own FFmpeg may lie beside it, in the order tried.
#include <string>
#include <vector>

namespace mv::platform {

std::vector<std::string> ffmpeg_file_names();

}  // namespace mv::platform
