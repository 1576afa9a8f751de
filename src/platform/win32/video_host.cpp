// Provides: the Windows capture sources (gfxcapture, ddagrab), the hardware encoder family and the
// height of the current display mode. Leaves out: any display but the current one.
#include "platform/video_host.h"

#include <windows.h>

namespace mv::platform {

VideoHost video_host() {
    VideoHost host;
    host.source = VideoSourceKind::windows_capture;
    host.encoders = EncoderFamily::windows_hardware;
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) {
        host.display_height = static_cast<int>(mode.dmPelsHeight);
    }
    return host;
}

}  // namespace mv::platform
