#pragma once
// The four synthesised cue sounds.
namespace mv {

class App;

// Plays cue 0 (rising), 1 (falling), 2 (saved chime) or 3 (error) when sounds are on; never blocks.
void play_sound(App& app, int index);

}  // namespace mv
