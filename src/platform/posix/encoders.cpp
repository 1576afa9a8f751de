// Provides: the software H.264 encoder of Debian's FFmpeg, the only one the Linux host has.
// Leaves out: hardware encoders (no NVENC, AMF, Quick Sync or Media Foundation here).
#include "platform/encoders.h"

namespace mv::platform {

std::vector<std::string> h264_encoder_candidates() { return {"libx264"}; }

}  // namespace mv::platform
