#include "sounds/sounds.h"

namespace mv {

// Placeholder until the cue sounds land.
void play_sound(App&, int) {}

}  // namespace mv
