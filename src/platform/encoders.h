#pragma once
// The H.264 video encoders this system's FFmpeg may offer, in the order they are tried.
#include <string>
#include <vector>

namespace mv::platform {

std::vector<std::string> h264_encoder_candidates();

}  // namespace mv::platform
