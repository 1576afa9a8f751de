// The process-wide slot through which the actions start and stop the manual recording.
#include "capture/manual_recording.h"
#include "capture/recording.h"
#include "capture/recording_store.h"
#include "capture/session.h"

namespace mv {

Guarded<ManualRecordingSlot>& manual_recording_slot() {
    static auto* slot = new Guarded<ManualRecordingSlot>(ManualRecordingSlot{});
    return *slot;
}

bool ask_recording_stop(ManualRecordingSlot& slot, std::uint64_t at) {
    if (!slot.stop) return false;
    if (slot.stop_asked_at) slot.stop_asked_at->store(at);
    if (!slot.copy_dir.empty()) {
        // A crash before the recording is saved still knows where it ends.
        const auto origin = capture_session_slot().with([](std::optional<CaptureSession>& s) -> std::optional<std::uint64_t> {
            if (!s || s->timeline_origin == 0) return std::nullopt;
            return s->timeline_origin;
        });
        (void)write_recording_stop(slot.copy_dir, at, origin);
    }
    slot.stop->store(true);
    slot.stop.reset();
    slot.stop_asked_at.reset();
    slot.copy_dir.clear();
    return true;
}

bool manual_recording_registered() {
    return manual_recording_slot().with([](ManualRecordingSlot& s) { return s.stop != nullptr || s.thread_running; });
}

bool manual_recording_running() {
    return manual_recording_slot().with([](ManualRecordingSlot& s) { return s.stop != nullptr; });
}

}  // namespace mv
