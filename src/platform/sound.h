#pragma once
// Plays a short WAV image from memory in the background.
#include <string>

namespace mv::platform::sound {

// Returns at once; a sound still playing is replaced. The bytes must stay in place while the sound plays.
// Failures (no audio device) are silent.
void play_wav_async(const std::string& wav);

}  // namespace mv::platform::sound
