// Provides: the mixer facility over the in-memory stand-in table (stand_in_mixer_table), which the
// program and its tests fill with processes, sessions and a microphone. Leaves out: any real sound system.
#include "platform/mixer_backend.h"
#include "platform/mixer_table.h"

namespace mv::platform {

MixerOpening open_mixer_backend(std::function<void()> on_session_created) {
    return MixerOpening{stand_in_mixer_table().connect(std::move(on_session_created))};
}

}  // namespace mv::platform
