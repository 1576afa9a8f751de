// Provides: nothing audible; the Linux host plays no cue sounds.
// Leaves out: any audio output (the cue images themselves are built and tested on both systems).
#include "platform/sound.h"

namespace mv::platform::sound {

void play_wav_async(const std::string& wav) { (void)wav; }

}  // namespace mv::platform::sound
