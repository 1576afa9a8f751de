#include "capture/recording.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "actions/feedback.h"
#include "app.h"
#include "capture/clip_assembly.h"
#include "capture/clip_output.h"
#include "capture/manual_recording.h"
#include "capture/mpegts.h"
#include "capture/session.h"
#include "capture/work_progress.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/shell.h"

namespace mv {

Guarded<ManualRecordingSlot>& manual_recording_slot() {
    static auto* slot = new Guarded<ManualRecordingSlot>(ManualRecordingSlot{});
    return *slot;
}

bool manual_recording_registered() {
    return manual_recording_slot().with([](ManualRecordingSlot& s) { return s.stop != nullptr || s.thread_running; });
}

namespace {

bool newer_empty_segment(const std::string& buffer_dir, std::string_view prefix, std::uint64_t newest) {
    auto entries = platform::list_folder(buffer_dir);
    if (!entries) return false;
    for (const auto& e : *entries) {
        if (!e.is_dir && e.size == 0 && e.name.starts_with(prefix) && e.name.ends_with(".ts") && e.modified >= newest) {
            return true;
        }
    }
    return false;
}

}  // namespace

Status append_recording_segments(GrowingFile& video, GrowingFile& audio, const std::string& buffer_dir,
                                 std::uint64_t start, AppendedSegments& appended, bool final) {
    const std::pair<const char*, GrowingFile*> kinds[] = {{"seg", &video}, {"aud", &audio}};
    for (const auto& [prefix, target] : kinds) {
        auto segments = list_segments(buffer_dir, prefix);
        // The capture is still writing the newest one, unless it has just opened a next, still empty, file.
        if (!final && !segments.empty() && !newer_empty_segment(buffer_dir, prefix, segments.back().modified)) {
            segments.pop_back();
        }
        // The sound begins with the segment under the video's first frame, found by the timestamps: the
        // video's FFmpeg may write seconds behind the sound's on a busy machine, so no sound is taken
        // before the video has begun.
        if (target == &audio && video.whole == 0) continue;
        std::optional<std::size_t> under_first_frame;
        if (target == &audio && audio.whole == 0 && video.whole > 0) {
            if (const auto v = segment_start_time(video.path)) {
                for (std::size_t i = 0; i < segments.size(); ++i) {
                    const auto a = segment_start_time(segments[i].path);
                    if (a && *a <= *v) under_first_frame = i;
                }
            }
        }
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const auto& s = segments[i];
            if (under_first_frame ? i < *under_first_frame : s.modified + 2 * platform::kTicksPerSecond < start) continue;
            if (!appended.emplace(s.path, s.modified).second) continue;
            auto read = platform::read_file(s.path);
            if (read.kind == platform::ReadOutcome::Kind::not_found) return make_error(platform::os_error_text(2));
            if (read.kind != platform::ReadOutcome::Kind::ok) return make_error(read.error);
            std::string_view bytes = read.bytes;
            if (bytes.size() % kTsPacket != 0) bytes = bytes.substr(0, ts_whole_frames(bytes));
            if (bytes.empty()) continue;
            if (!platform::append_file(target->path, bytes)) {
                const int code = platform::last_os_error();
                // What reached the disk before the failure counts up to its last whole frame.
                const std::uint64_t size = platform::file_size(target->path).value_or(target->whole);
                if (size > target->whole) {
                    const auto written = static_cast<std::size_t>(std::min<std::uint64_t>(size - target->whole, bytes.size()));
                    target->whole += ts_whole_frames(bytes.substr(0, written));
                }
                return make_error("Erro ao gravar: " +
                                  (platform::is_disk_full_error(code) ? std::string("disco cheio")
                                                                      : platform::os_error_text(code)));
            }
            target->whole += bytes.size();
        }
    }
    return {};
}

std::string recording_duration_text(std::uint32_t d) {
    if (d <= 59) return std::to_string(d) + " s";
    return std::to_string(d / 60) + " min " + std::to_string(d % 60) + " s";
}

namespace {

// A session is held and not asked to stop: the recording's sign to keep copying.
bool session_capturing() {
    return capture_session_slot().with([](std::optional<CaptureSession>& s) { return s && !s->stop->load(); });
}

struct RecordingOutcome {
    bool saved = false;
    std::string text;       // output path or failure text
    std::string cut_short;  // why the copying stopped before the end, when it did
};

// The growing file as FFmpeg reads it: only its whole frames.
std::string growing_input(const GrowingFile& file) {
    const auto size = platform::file_size(file.path);
    return size && *size > file.whole ? file_part_input(file.path, file.whole) : file.path;
}

// On a busy machine the sound's FFmpeg may close its segments seconds after the picture's: they are
// copied as they close, while they keep coming, until the sound reaches the picture's last frame.
template <typename Copy>
void catch_up_sound(const GrowingFile& video, const GrowingFile& audio, const Copy& copy) {
    constexpr auto kLimit = std::chrono::seconds(10);
    constexpr auto kStall = kSoundStall;  // longer than a segment takes on a busy machine
    if (audio.whole == 0) return;
    const auto video_reached = segment_reached_time(video.path);
    if (!video_reached) return;
    const auto started = std::chrono::steady_clock::now();
    auto moved = started;
    std::uint64_t copied = audio.whole;
    while (session_capturing()) {
        const auto sound_reached = segment_reached_time(audio.path);
        if (!sound_reached || *sound_reached >= *video_reached - kAacFrame) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - started >= kLimit || now - moved >= kStall) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (!copy(false)) return;
        if (audio.whole > copied) {
            copied = audio.whole;
            moved = std::chrono::steady_clock::now();
        }
    }
}

RecordingOutcome record_and_assemble(const RecordingJob& job, std::uint64_t start, std::uint32_t& duration) {
    GrowingFile video{platform::path_join(job.rec_dir, "video.ts")};
    GrowingFile audio{platform::path_join(job.rec_dir, "audio.ts")};
    // The copies grow while the recording goes on: the program's end waits for them as it does for the assembly.
    const WatchedFile watched_video(video.path), watched_audio(audio.path);
    AppendedSegments appended;
    // A failed copy ends the recording there; what was copied until then is still assembled.
    std::string cut_short;
    const auto copy = [&](bool final) {
        auto r = append_recording_segments(video, audio, job.buffer_dir, start, appended, final);
        if (!r) cut_short = r.error();
        return r.ok();
    };

    bool copying = true;
    while (copying && !job.stop->load() && session_capturing()) {
        copying = copy(false);
        if (copying) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (copying) {
        if (session_capturing()) {
            // The segment being written at the stop is finished by then.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            if (copy(false)) catch_up_sound(video, audio, copy);
        } else {
            (void)copy(true);
        }
    }
    const std::uint64_t now = platform::system_time_now();
    duration = static_cast<std::uint32_t>(now > start ? (now - start) / platform::kTicksPerSecond : 0);

    const auto failed = [&](std::string text) {
        return RecordingOutcome{false, cut_short.empty() ? std::move(text) : cut_short, {}};
    };
    if (!platform::exists(video.path) || video.whole == 0) {
        return failed("A gravação ficou vazia (nenhum quadro do jogo foi capturado).");
    }
    const auto ffmpeg = feedback().find_ffmpeg();
    if (!ffmpeg) return failed("FFmpeg não encontrado.");
    auto output = clip_output_path(job.recording, job.clips_dir, job.game, "_gravacao", 0);
    if (!output) return failed(output.error());

    std::optional<AudioInput> sound;
    std::optional<double> length;
    if (platform::exists(audio.path) && audio.whole > 0) {
        const auto v = segment_start_time(video.path);
        const auto a = segment_start_time(audio.path);
        if (!v || !a) feedback().log("gravação com som sem alinhamento: início do vídeo ou do áudio não lido");
        sound = AudioInput{growing_input(audio), v && a ? *v - *a : 0.0};
        // The last segments of the two kinds close a moment apart: end every stream together.
        if (v && a) length = common_length(v, segments_reached_time({video.path}), segments_reached_time({audio.path}));
    }
    const std::int64_t threshold =
        static_cast<std::int64_t>(start) - 2 * static_cast<std::int64_t>(platform::kTicksPerSecond);
    const auto titles = track_titles(job.recording, job.game, threshold);
    if (auto muxed = mux_clip(*ffmpeg, job.recording.container, growing_input(video), sound, titles, *output,
                              job.rec_dir, length);
        !muxed) {
        feedback().log("ffmpeg (gravação): " + muxed.error());
        (void)platform::remove_file(part_path(*output));
        return failed("O FFmpeg não conseguiu montar a gravação.");
    }
    return {true, *output, cut_short};
}

}  // namespace

void manual_recording_thread(RecordingJob job) {
    App& app = *job.app;
    const std::uint64_t start = platform::system_time_now();
    std::uint32_t duration = 0;
    const RecordingOutcome outcome = record_and_assemble(job, start, duration);

    (void)platform::remove_tree(job.rec_dir);
    manual_recording_slot().with([&](ManualRecordingSlot& s) {
        if (s.stop == job.stop) s.stop.reset();
    });
    std::string message;
    if (outcome.saved) {
        // Cut short, the recording is kept, but with the error cue and the cause.
        feedback().play_sound(app, outcome.cut_short.empty() ? 2 : 3);
        app.state<AppState>().runtime.with([&](RuntimeState& r) { r.last_clip = outcome.text; });
        emit_clip_saved(app, outcome.text);
        const std::string saved = recording_duration_text(duration) + "): " + platform::path_file_name(outcome.text);
        message = outcome.cut_short.empty()
                      ? "Gravação salva (" + saved
                      : "Gravação interrompida e salva até a falha (" + saved + ". " + outcome.cut_short;
    } else {
        feedback().play_sound(app, 3);
        message = "Gravação não salva: " + outcome.text;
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
