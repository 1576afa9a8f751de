#include "capture/session.h"

#include "app.h"

namespace mv {

// Placeholder until the capture engine lands: no session is ever started.
Guarded<std::optional<CaptureSession>>& capture_session_slot() {
    static auto* slot = new Guarded<std::optional<CaptureSession>>(std::nullopt);
    return *slot;
}

void start_buffer(App&) {}
void stop_buffer() {}
bool buffer_running() { return false; }
bool capture_session_active() { return false; }
void set_capture_status(App&, bool) {}
void restart_buffer_thread(App&) {}

}  // namespace mv
