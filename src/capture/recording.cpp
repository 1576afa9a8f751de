#include "capture/recording.h"

namespace mv {

// Placeholder until manual recording lands.
bool manual_recording_registered() { return false; }

}  // namespace mv
