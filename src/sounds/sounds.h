#pragma once
// The four synthesised cue sounds.
#include <array>
#include <string>

namespace mv {

class App;

// Plays cue 0 (rising), 1 (falling), 2 (saved chime) or 3 (error) when sounds are on; never blocks.
void play_sound(App& app, int index);

// The complete WAV image (44,100 Hz, mono, 16-bit) of one cue, 0 to 3.
std::string synth_sound(int index);

// The four cue images, built once on the first cue played and never changed after.
const std::array<std::string, 4>& sound_buffers();
// Whether the cue images have been built (they are not while sounds stay off).
bool sound_buffers_built();

}  // namespace mv
