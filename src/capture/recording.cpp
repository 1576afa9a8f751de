#include "capture/recording.h"

#include <chrono>
#include <thread>

#include "actions/feedback.h"
#include "app.h"
#include "capture/clip_assembly.h"
#include "capture/manual_recording.h"
#include "capture/mpegts.h"
#include "capture/segment_hold.h"
#include "capture/video.h"
#include "capture/recording_store.h"
#include "capture/session.h"
#include "capture/sound_coverage.h"
#include "capture/work_progress.h"
#include "clips/media.h"
#include "platform/disk.h"
#include "platform/fs.h"
#include "platform/shell.h"

namespace mv {

std::string recording_duration_text(std::uint32_t d) {
    if (d <= 59) return std::to_string(d) + " s";
    return std::to_string(d / 60) + " min " + std::to_string(d % 60) + " s";
}

namespace {

// A session is held and not asked to stop: the recording's sign to keep copying.
bool session_capturing() {
    return capture_session_slot().with([](std::optional<CaptureSession>& s) { return s && !s->stop->load(); });
}

// Where the session's timeline began, when its capture thread has begun it.
std::optional<std::uint64_t> session_timeline_origin() {
    return capture_session_slot().with([](std::optional<CaptureSession>& s) -> std::optional<std::uint64_t> {
        if (!s || s->timeline_origin == 0) return std::nullopt;
        return s->timeline_origin;
    });
}

// How far a kind has got: in the copy, or in the ring's finished segments once the copy has no room
// to take them (what it lacks is read from the ring when the recording is assembled).
std::optional<double> copy_reached(const GrowingFile& file, bool from_ring, const std::string& buffer_dir,
                                   std::string_view prefix) {
    if (!from_ring) return segment_reached_time(file.path);
    const RingReading ring(buffer_dir, prefix, false);
    std::vector<std::string> paths;
    for (const SegmentFile& s : ring.segments()) paths.push_back(s.path);
    return segments_reached_time(paths);
}

// On a busy machine the sound's FFmpeg may close its segments seconds after the picture's: they are
// taken as they close (copied, or without room for them left in the ring to be read from there),
// while they keep coming, until the sound reaches `until` (the picture's last frame, or the stop).
template <typename Copy>
void catch_up_sound(const GrowingFile& video, const GrowingFile& audio, const std::string& buffer_dir,
                    std::optional<double> until, const Copy& copy) {
    constexpr auto kLimit = std::chrono::seconds(10);
    constexpr auto kStall = kSoundStall;  // longer than a segment takes on a busy machine
    const auto from_ring = [&] { return video.waits_for_room || audio.waits_for_room; };
    if (audio.whole == 0 && !from_ring()) return;
    if (!until) until = copy_reached(video, video.waits_for_room, buffer_dir, "seg");
    if (!until) return;
    const auto started = std::chrono::steady_clock::now();
    auto moved = started;
    std::optional<double> reached = copy_reached(audio, from_ring(), buffer_dir, "aud");
    while (session_capturing() && !buffer_paused_for_full_disk()) {
        if (!reached || *reached >= *until - kAacFrame) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - started >= kLimit || now - moved >= kStall) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (!copy(false)) return;
        const auto later = copy_reached(audio, from_ring(), buffer_dir, "aud");
        if (later && *later > *reached) {
            reached = later;
            moved = std::chrono::steady_clock::now();
        }
    }
}

// Copies the segments that close after the stop until the picture has passed the stop's moment on
// the picture's timeline; false when the session ended first or a copy failed.
template <typename Copy>
bool copy_past(const GrowingFile& video, const std::string& buffer_dir, double stop_at, const Copy& copy) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < until) {
        if (!copy(false)) return false;
        const auto reached = copy_reached(video, video.waits_for_room, buffer_dir, "seg");
        if (reached && *reached >= stop_at) return true;
        if (!session_capturing()) return copy(true);
        // Nothing more comes while the capture stands still on a full disk.
        if (buffer_paused_for_full_disk()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// How soon the capture pauses once the buffer's disk is full: its FFmpeg may write a segment's last
// bytes only as it closes it, and its end is seen within a monitor step.
constexpr auto kPauseSeenWithin = std::chrono::seconds(5);

constexpr const char* kCutByPause = "Pasta do buffer sem espaço em disco: o replay buffer pausou";

struct RecordingOutcome {
    Assembled assembled;
    std::string cut_short;  // why the copying stopped before the end, when it did
    std::string kept;       // the folder that holds the copy, when it could not be assembled
};

RecordingOutcome record_and_assemble(const RecordingJob& job, std::uint64_t start) {
    GrowingFile video{platform::path_join(job.rec_dir, "video.ts")};
    GrowingFile audio{platform::path_join(job.rec_dir, "audio.ts")};
    const std::int64_t threshold =
        static_cast<std::int64_t>(start) - 2 * static_cast<std::int64_t>(platform::kTicksPerSecond);
    CopyInfo info{job.game, job.recording.container, track_titles(job.recording, job.game, threshold)};
    write_copy_info(job.rec_dir, info);
    write_recording_start(job.rec_dir, start, session_timeline_origin());
    // The copies grow while the recording goes on: the program's end waits for them as it does for the assembly.
    const WatchedFile watched_video(video.path), watched_audio(audio.path);
    AppendedSegments appended;
    // A failed copy ends the recording there; what was copied until then is still assembled.
    std::string cut_short;
    SilenceMaker silence;
    if (const auto ffmpeg = feedback().find_ffmpeg()) {
        silence = [ffmpeg = *ffmpeg, folder = job.rec_dir](double from, std::size_t frames, std::size_t streams) {
            return silent_sound(ffmpeg, folder, from, frames, streams);
        };
    }
    // Where the copy filled its sound with silence is written beside it: a start that recovers the copy
    // tells the same of its sound as the recording's own end would.
    const auto appending = [&](bool final, std::size_t ring_keeps) {
        const std::size_t filled = audio.filled.size();
        auto r = append_recording_segments(video, audio, job.buffer_dir, start, appended, final, silence, ring_keeps);
        if (audio.filled.size() != filled) write_filled_sound(job.rec_dir, audio.filled);
        return r;
    };
    // While it runs, the newest segments stay the ring's alone (a save may still choose them, the sound's
    // a few more than the picture's) and the copy takes each older one out of the ring: a moment is kept
    // once on the buffer's disk, with the ring's last segments to spare before it writes their names anew.
    const std::size_t ring_keeps = static_cast<std::size_t>(segment_wrap(job.recording.clip_seconds)) - 5;
    const auto copy_running = [&] {
        auto r = appending(false, ring_keeps);
        if (!r) cut_short = r.error();
        return r.ok();
    };
    // At the end the copy takes the rest as far as the disk has room; what it has no room for is read
    // from the ring when the recording is assembled.
    const auto copy = [&](bool final) {
        auto r = appending(final, 0);
        if (!r && !video.waits_for_room && !audio.waits_for_room) cut_short = r.error();
        return r.ok() || video.waits_for_room || audio.waits_for_room;
    };

    bool copying = true;
    std::optional<std::uint64_t> stopped_at;
    // Since when the copy's disk has had no room for the next segment, with nothing else writing on it,
    // and the room it had then.
    std::optional<std::chrono::steady_clock::time_point> no_room_since;
    std::optional<std::uint64_t> room_seen;
    while (copying && session_capturing()) {
        copying = copy_running();
        if (!copying && (video.waits_for_room || audio.waits_for_room)) {
            // The buffer's disk is full: the capture pauses on it, and the copy waits with it for room
            // (the capture takes a moment to see it; while the ring still writes on the copy's disk its
            // room shrinks). A disk of the copy's own that stays full ends it here.
            const auto now = std::chrono::steady_clock::now();
            const auto space = platform::disk_space(job.rec_dir);
            const std::uint64_t room = space ? space->available : 0;
            if (!no_room_since || (room_seen && room < *room_seen)) no_room_since = now;
            room_seen = room;
            if (buffer_paused_for_full_disk() || now - *no_room_since < kPauseSeenWithin) {
                copying = true;
                cut_short.clear();
            }
        } else {
            no_room_since.reset();
            room_seen.reset();
        }
        // The stop is seen within a few milliseconds.
        for (int i = 0; copying && i < 100 && !job.stop->load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (job.stop->load()) {
            // The press's own moment: the copy just before may have kept this thread from the flag a while.
            const std::uint64_t asked = job.stop_asked_at ? job.stop_asked_at->load() : 0;
            stopped_at = asked != 0 ? asked : platform::system_time_now();
            break;
        }
    }
    std::optional<double> end_at;
    // The ring's newest segment is finished too: its capture has ended or stands still.
    bool ring_closed = !session_capturing();
    if (copying && !buffer_paused_for_full_disk()) {
        const auto origin = session_timeline_origin();
        if (stopped_at && origin && session_capturing()) {
            // The picture at the stop's moment is in a segment that closes after it.
            end_at = picture_time_of(*stopped_at, *origin);
            if (copy_past(video, job.buffer_dir, *end_at, copy)) catch_up_sound(video, audio, job.buffer_dir, end_at, copy);
        } else if (session_capturing()) {
            // The segment being written at the stop is finished by then.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            if (copy(false)) catch_up_sound(video, audio, job.buffer_dir, std::nullopt, copy);
        } else {
            (void)copy(true);
        }
        ring_closed = !session_capturing();
    }

    // Ended while the capture stood still on a full disk: it holds what came before the pause, the
    // segments the pause cut off included; the pause is the cause.
    if (copying && buffer_paused_for_full_disk()) {
        ring_closed = true;
        (void)copy(true);
        cut_short = kCutByPause;
    }
    // What the copy had no room for is read from the ring, held there until the recording is assembled.
    // (Ended by a failed copy, it holds what came before the failure.)
    RingReading video_rest(job.buffer_dir, "seg", ring_closed), audio_rest(job.buffer_dir, "aud", ring_closed);
    if (copying) {
        hold_rest_of_ring(video_rest, video, start, appended);
        if (copy_holds_frames(video)) hold_rest_of_ring(audio_rest, audio, start, appended);
    }

    RecordingOutcome outcome;
    outcome.cut_short = cut_short;
    const auto ffmpeg = feedback().find_ffmpeg();
    if (copy_is_empty(video)) {
        outcome.assembled = {Assembled::Outcome::empty, kEmptyRecording, 0};
    } else if (!ffmpeg) {
        outcome.assembled = {Assembled::Outcome::failed, "FFmpeg não encontrado.", 0};
    } else {
        info.titles = track_titles(job.recording, job.game, threshold);
        outcome.assembled = assemble_copy(*ffmpeg, video, audio, info, job.clips_dir, job.rec_dir, end_at);
    }
    const auto result = outcome.assembled.outcome;
    if (result == Assembled::Outcome::no_room || result == Assembled::Outcome::failed) {
        // What the ring held past the copy goes with it when there is room for all of it, picture and
        // sound alike: the ring's is not kept.
        const auto space = platform::disk_space(job.rec_dir);
        const std::uint64_t rest = copy_bytes(video) - video.whole + copy_bytes(audio) - audio.whole;
        if (rest > 0 && (!space || space->available >= 3 * rest + 4096)) (void)copy(ring_closed);
        if (video.whole > 0) {
            // Never thrown away for want of an assembly: kept until a start can assemble it.
            write_copy_info(job.rec_dir, info);
            const std::string kept =
                keep_copy(job.rec_dir, kept_recordings_dir(platform::path_parent(job.buffer_dir)), job.game);
            // Left in the buffer folder, the copy goes with the session: never announced as kept.
            if (kept != job.rec_dir) {
                outcome.kept = kept;
            } else {
                feedback().log("gravação não guardada: não foi possível movê-la para fora da pasta do buffer");
            }
        }
    }
    return outcome;
}

}  // namespace

void manual_recording_thread(RecordingJob job) {
    App& app = *job.app;
    const std::uint64_t start = platform::system_time_now();
    const RecordingOutcome outcome = record_and_assemble(job, start);
    const Assembled& assembled = outcome.assembled;
    const bool saved = assembled.outcome == Assembled::Outcome::saved;

    // A saved recording's copy goes in the order a start after a crash can finish from; left where
    // it is when a file of it stays, for that start to finish.
    if (outcome.kept.empty() && (!saved || remove_copy_files(job.rec_dir))) (void)platform::remove_tree(job.rec_dir);
    manual_recording_slot().with([&](ManualRecordingSlot& s) {
        if (s.stop == job.stop) {
            s.stop.reset();
            s.copy_dir.clear();
        }
    });
    if (job.start_told.valid()) job.start_told.wait();
    std::string message;
    if (saved) {
        // Cut short, the recording is kept, but with the error cue and the cause.
        feedback().play_sound(app, outcome.cut_short.empty() ? 2 : 3);
        announce_saved_clip(app, assembled.text, assembled.sound_incomplete);
        const std::string what = recording_duration_text(whole_seconds(assembled.seconds)) +
                                 sound_note(assembled.sound_incomplete) + "): " + platform::path_file_name(assembled.text);
        message = outcome.cut_short.empty()
                      ? "Gravação salva (" + what
                      : "Gravação interrompida e salva até a falha (" + what + ". " + outcome.cut_short;
    } else if (!outcome.kept.empty()) {
        feedback().play_sound(app, 3);
        message = kept_message(outcome.cut_short.empty() ? "Gravação não montada e guardada em"
                                                         : outcome.cut_short + "; gravação interrompida e guardada em",
                               assembled, outcome.kept);
    } else {
        feedback().play_sound(app, 3);
        message = "Gravação não salva: " + (outcome.cut_short.empty() ? assembled.text : outcome.cut_short);
    }
    app.state<AppState>().runtime.with([](RuntimeState& r) { r.manual_recording = false; });
    feedback().log(message);
    feedback().notify(app, message);
    feedback().run_auto_cleanup(app);
    emit_state_changed(app);
    // Only now may a new recording start or the session end remove the buffer folder.
    manual_recording_slot().with([](ManualRecordingSlot& s) { s.thread_running = false; });
    platform::shell::hold_session_end(false);
}

}  // namespace mv
