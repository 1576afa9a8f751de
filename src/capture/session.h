#pragma once
// The one replay-buffer session: its record, the process-wide slot that holds it, and the operations
// through which the rest of the program starts, stops and inspects it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// A stretch during which the capture stood still for want of room in the buffer folder (system times,
// 100-ns units); `end` is 0 while it lasts.
struct FullDiskPause {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

struct CaptureSession {
    std::string buffer_dir;  // temp_dir joined with "mirevolt-buffer"
    std::string game;        // the current game's display name when the session started
    Recording recording;     // copies taken when the session started
    std::string clips_dir;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<ChildSlot> child;
    // When the session's timeline begins (system time, 100-ns units); its segments are stamped in
    // seconds since then. 0 until the capture thread has begun it.
    std::uint64_t timeline_origin = 0;
    // The capture stands still until the buffer folder's disk has room again: no picture or sound is
    // written meanwhile.
    bool paused_for_full_disk = false;
    // Every such pause of the session, oldest first: a clip across one leaves it out.
    std::vector<FullDiskPause> full_disk_pauses;
};

// Where the picture of a moment (system time, 100-ns units) lies on the timeline of a session begun
// at `timeline_origin`, as its segments stamp it: a press and the frames shown at it compare there.
double picture_time_of(std::uint64_t moment, std::uint64_t timeline_origin);

// The buffer folder of a session: `temp_dir` joined with "mirevolt-buffer".
std::string buffer_dir_of(const std::string& temp_dir);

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
// The held session's capture is paused for want of room in the buffer folder (also while it stops).
bool buffer_paused_for_full_disk();
// Marks the session whose stop flag is `stop` as paused for a full disk, or as capturing again.
void set_paused_for_full_disk(const std::shared_ptr<std::atomic<bool>>& stop, bool paused);
// After the capture has failed run after run: switches the buffer off, so that a save says why and
// one press of the buffer's hotkey (or the tray) tries again.
void give_up_buffer(App& app);
// Sets capture_active in the runtime state and tells the page.
void set_capture_status(App& app, bool active);
// Body of the buffer-restart thread started after a settings save.
void restart_buffer_thread(App& app);
// Removes a buffer folder with everything in it, trying again for a short while as long as files in
// it are still held (the handles of a killed FFmpeg close a little after its end is seen).
void remove_buffer_folder(const std::string& dir);
// The end of a stopped session's folder: waits for a manual recording to finish (saved or failed),
// as it works inside the folder, and then removes the folder.
void end_session_folder(const std::string& dir);
// At the program's exit: stops the session, lets its capture thread end the FFmpeg runs for a short
// while, and makes sure its buffer folder is gone.
void end_buffer_at_exit();

}  // namespace mv
