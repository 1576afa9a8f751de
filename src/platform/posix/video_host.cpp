// Provides: the Linux stand-ins of the capture source: x11grab with a DISPLAY, else a synthetic
// 1920x1080 screen; the encoders of Debian's FFmpeg. Leaves out: GPU capture and hardware encoders.
#include "platform/video_host.h"

#include <X11/Xlib.h>

#include "platform/env.h"
#include "platform/posix/x11_display.h"

namespace mv::platform {

VideoHost video_host() {
    VideoHost host;
    host.encoders = EncoderFamily::linux_software;
    const EnvValue display = get_env("DISPLAY");
    if (display.state != EnvState::present || display.value.empty()) {
        host.source = VideoSourceKind::synthetic;
        host.display_height = host.synthetic_height;
        return host;
    }
    host.source = VideoSourceKind::x11;
    host.display = display.value;
    if (Display* d = x11::open_display(display.value.c_str())) {
        host.display_height = DisplayHeight(d, DefaultScreen(d));
        XCloseDisplay(d);
    }
    return host;
}

}  // namespace mv::platform
