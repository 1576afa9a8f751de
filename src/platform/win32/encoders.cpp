// Provides: the hardware H.264 encoders of the Windows FFmpeg, fastest vendors first, Media
// Foundation last. Leaves out: software encoders, which the packaged FFmpeg does not carry.
#include "platform/encoders.h"

namespace mv::platform {

std::vector<std::string> h264_encoder_candidates() { return {"h264_nvenc", "h264_amf", "h264_qsv", "h264_mf"}; }

}  // namespace mv::platform
