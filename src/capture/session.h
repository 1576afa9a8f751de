#pragma once
// The one replay-buffer session: its record, the process-wide slot that holds it, and the operations
// through which the rest of the program starts, stops and inspects it.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.h"
#include "settings/settings.h"
#include "state/state.h"

namespace mv {

class App;

// The running video FFmpeg of a session, while a run is under way.
struct ChildSlot {
    std::mutex mu;
    std::optional<platform::Process> process;
};

struct CaptureSession {
    std::string buffer_dir;  // temp_dir joined with "mirevolt-buffer"
    std::string game;        // the current game's display name when the session started
    Recording recording;     // copies taken when the session started
    std::string clips_dir;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<ChildSlot> child;
};

// The process-wide session slot. Lock order: the manual-recording slot before this one; this one
// before the settings lock and before a session's child lock.
Guarded<std::optional<CaptureSession>>& capture_session_slot();

// Starts a session when a game is current, the buffer is enabled and FFmpeg is found; otherwise
// stops the running one.
void start_buffer(App& app);
// Asks the running session to stop and ends its video process; does not wait.
void stop_buffer();
// A session is held (running or still stopping).
bool buffer_running();
// A session is held and not asked to stop.
bool capture_session_active();
// Sets capture_active in the runtime state and tells the page.
void set_capture_status(App& app, bool active);
// Body of the buffer-restart thread started after a settings save.
void restart_buffer_thread(App& app);

}  // namespace mv
