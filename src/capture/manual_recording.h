#pragma once
// The manual recording: the process-wide slot the actions start and stop it through, what its thread
// is handed, and the thread "manual-recording" that copies segments while it runs and then assembles
// the "_gravacao" clip.
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/clip_assembly.h"
#include "capture/mpegts.h"
#include "capture/segment_hold.h"
#include "platform/folder.h"
#include "settings/settings.h"
#include "state/state.h"
#include "util/result.h"

namespace mv {

class App;

struct ManualRecordingSlot {
    // The running recording's stop request; taken out (the slot empty) once the stop is asked.
    std::shared_ptr<std::atomic<bool>> stop;
    // The running recording's copy folder, where the stop's moment is written the instant it is asked.
    std::string copy_dir;
    // When the stop was asked (100-ns units since 1601), set before `stop`: the recording ends there,
    // however late its thread sees the request.
    std::shared_ptr<std::atomic<std::uint64_t>> stop_asked_at;
    // From the start until the recording's thread has ended, saving included.
    bool thread_running = false;
};

// The process-wide slot. Lock order: this one before the capture session's.
Guarded<ManualRecordingSlot>& manual_recording_slot();
// Asks the running recording to end at `at` (100-ns units since 1601), writes that moment beside its
// copy and empties the slot's request; false when none runs. Called under the slot's lock.
bool ask_recording_stop(ManualRecordingSlot& slot, std::uint64_t at);

struct RecordingJob {
    App* app = nullptr;
    std::string buffer_dir;
    std::string rec_dir;  // buffer_dir joined with "mirevolt-rec"
    std::string game;
    Recording recording;
    std::string clips_dir;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<std::uint64_t>> stop_asked_at;  // the slot's, shared
    // Ready once the start was told: a recording that ends at once says so after its start, not before.
    std::shared_future<void> start_told;
};

// Segments already copied, by ring name (also for one a save holds under a name of its own) and
// modification time (the ring reuses names).
using AppendedSegments = std::set<std::pair<std::string, std::uint64_t>>;

// One of the recording's growing files and how many of its first bytes hold whole frames: all of
// them, unless a write failed part way.
struct GrowingFile {
    std::string path;
    std::uint64_t whole = 0;
    TsStreamEnds ends;  // where each of its streams has got
    double filled_seconds = 0;  // sound missing from the buffer, made up as silence in it
    std::vector<std::pair<double, double>> filled;  // where, on the session timeline (seconds)
    // The last pass left a segment for want of room on the file's disk, before writing any of it: the
    // segment is taken whole by a later pass once there is room.
    bool waits_for_room = false;
    // The recording's segments the file had no room for, read where they lie (held out of the ring's
    // reach) after its whole frames when it is assembled.
    std::vector<std::string> tail;
};

// `frames` AAC frames of silence on each of `streams` tracks, the first stamped `from` (seconds), as
// MPEG-TS; nothing when they cannot be made.
using SilenceMaker = std::function<std::optional<std::string>(double from, std::size_t frames, std::size_t streams)>;

// Appends the buffer's finished "seg" and "aud" segments that belong to the recording (ended at most
// 2 s before `start`, not yet copied) to video.ts and audio.ts; the newest one too when `final`. A
// segment cut off inside a packet (its FFmpeg was ended) gives only its whole frames. Each segment
// continues its file in time: frames the file holds already are left out, and sound missing before
// a segment is put in as the silence that `silence` makes (left as a gap in the timestamps without
// it). A failed write is "Erro ao gravar: " with "disco cheio" or the system's text; so is a segment
// the disk has no room for, which is left for a later pass (`waits_for_room`). With `ring_keeps`, the
// newest that many finished segments of each kind are left to the ring, where a save may still choose
// them, and each older one copied is taken out of the ring: a moment is not kept twice on the
// buffer's disk while the recording runs.
Status append_recording_segments(GrowingFile& video, GrowingFile& audio, const std::string& buffer_dir,
                                 std::uint64_t start, AppendedSegments& appended, bool final,
                                 const SilenceMaker& silence = {}, std::size_t ring_keeps = 0);

// Holds the recording's segments of `ring` that the copy has not taken into `file.tail`, for the
// assembly to read after the copy: what the ring holds up to the end, with or without room for it.
void hold_rest_of_ring(RingReading& ring, GrowingFile& file, std::uint64_t start, const AppendedSegments& appended);
// What a copy's file is made of, in order: the file while it holds whole frames, then its tail.
std::vector<std::string> copy_parts(const GrowingFile& file);
bool copy_holds_frames(const GrowingFile& file);
std::optional<double> copy_start_time(const GrowingFile& file);
std::uint64_t copy_bytes(const GrowingFile& file);

// "{} s" up to 59 s, then "{} min {} s".
std::string recording_duration_text(std::uint32_t seconds);

// Body of the thread "manual-recording".
void manual_recording_thread(RecordingJob job);

// The steps of putting a recording's clip in place and removing its copy, in their order; a later
// start finishes the work from wherever a crash stopped it.
enum class PlacementStep {
    clip_named,         // the copy records which clip it becomes; the clip is not made yet
    clip_placed,        // the clip is under its final name
    clip_recorded,      // the copy records what the clip's notice says
    copy_file_removed,  // one of the copy's files is gone (its name given)
};
// Told of every step as it is done; nothing by default. Tests end the process there as a kill would.
using PlacementWatcher = std::function<void(PlacementStep, std::string_view file)>;
PlacementWatcher& placement_watcher();

// Where recordings whose copy could not be assembled are kept, one folder each, until a start of the
// program can assemble them: `temp_dir` joined with "mirevolt-gravacoes".
std::string kept_recordings_dir(const std::string& temp_dir);
// At start, before any capture: a recording copy that an earlier run left in the buffer folder (a
// crash, a power loss) goes among the kept recordings; the rest of the buffer folder is removed.
void keep_left_recording(const std::string& temp_dir);
// Assembles each kept recording into the clips folder (its whole frames; `container` where the copy
// does not name its own) and announces it; one that still cannot be assembled stays, and its notice
// says where.
void assemble_kept_recordings(App& app, const std::string& temp_dir, const std::string& clips_dir,
                              const std::string& container);

}  // namespace mv
