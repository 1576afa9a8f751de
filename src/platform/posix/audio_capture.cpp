// Provides: the Linux audio system, synthetic streams (platform/synthetic_audio.h) in a world where every
// process plays a quiet tone. Leaves out: every real sound server; tests put worlds of their own in place.
#include "platform/audio_capture.h"
#include "platform/synthetic_audio.h"

namespace mv::platform {

std::shared_ptr<AudioSystem> default_audio_system() {
    return std::make_shared<SyntheticAudio>(default_synthetic_world());
}

}  // namespace mv::platform
