/*
 * Holds the audio system in use behind one lock. The first audio_system call with an empty slot
 * fills it with the platform's own, and set_audio_system replaces it. Passing nullptr empties the
 * slot, so the next call fills it again.
 */
#include <mutex>

#include "platform/audio_capture.h"

namespace mv::platform {

namespace {
struct SystemSlot {
    std::mutex lock;
    std::shared_ptr<AudioSystem> system;
};
SystemSlot& slot() {
    static SystemSlot s;
    return s;
}
}  // namespace

std::shared_ptr<AudioSystem> audio_system() {
    SystemSlot& s = slot();
    std::lock_guard guard(s.lock);
    if (!s.system) s.system = default_audio_system();
    return s.system;
}

void set_audio_system(std::shared_ptr<AudioSystem> system) {
    SystemSlot& s = slot();
    std::lock_guard guard(s.lock);
    s.system = std::move(system);
}

}  // namespace mv::platform
