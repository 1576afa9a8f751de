#pragma once
// What this system's FFmpeg captures the game with and which encoders it has, as the capture
// command line needs to know them.
#include <optional>
#include <string>

namespace mv::platform {

enum class VideoSourceKind {
    windows_capture,  // gfxcapture for a window, ddagrab for the first display output
    x11,              // x11grab of a window or of the whole screen
    synthetic,        // testsrc2 at the capture rate, paced to real time (no display at all)
};

enum class EncoderFamily {
    windows_hardware,  // {codec}_nvenc, _amf, _qsv, _mf
    linux_software,    // libx264, libx265, libsvtav1
};

struct VideoHost {
    VideoSourceKind source = VideoSourceKind::synthetic;
    EncoderFamily encoders = EncoderFamily::linux_software;
    std::string display;                // x11: the X display name
    std::optional<int> display_height;  // height of the current display mode; nothing when unknown
    int synthetic_width = 1920;         // synthetic: the stand-in screen
    int synthetic_height = 1080;
    bool synthetic_noise = false;       // synthetic: fresh noise on every frame, as heavy as a game's picture
};

// Asked afresh at each call (the display mode may change between runs).
VideoHost video_host();

}  // namespace mv::platform
