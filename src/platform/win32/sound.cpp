// Provides: PlaySoundW from a WAV image in memory, asynchronous, without the system's default sound.
// Leaves out: mixing: a new cue replaces one still playing.
#include "platform/sound.h"

#include <windows.h>
#include <mmsystem.h>

namespace mv::platform::sound {

void play_wav_async(const std::string& wav) {
    PlaySoundW(reinterpret_cast<LPCWSTR>(wav.data()), nullptr, SND_MEMORY | SND_NODEFAULT | SND_ASYNC);
}

}  // namespace mv::platform::sound
