#pragma once
// The manual recording as the capture loop and the program's exit see it.
#include <chrono>

namespace mv {

// True while a manual recording runs or is still being saved.
bool manual_recording_registered();
// True while a manual recording runs and has not been asked to stop.
bool manual_recording_running();

}  // namespace mv
