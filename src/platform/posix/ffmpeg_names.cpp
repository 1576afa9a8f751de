// Provides: the name of the private FFmpeg copy placed beside the program on Linux.
// Leaves out: the Windows names, which never occur here.
#include "platform/ffmpeg_names.h"

namespace mv::platform {

std::vector<std::string> ffmpeg_file_names() { return {"ffmpeg"}; }

}  // namespace mv::platform
