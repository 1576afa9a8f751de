// Provides: the names of the FFmpeg executable shipped beside the program on Windows.
// Leaves out: nothing.
#include "platform/ffmpeg_names.h"

namespace mv::platform {

std::vector<std::string> ffmpeg_file_names() { return {"ffmpeg.exe", "ffmpeg-x86_64-pc-windows-msvc.exe"}; }

}  // namespace mv::platform
