#include "capture/recording.h"

#include <chrono>
#include <thread>

#include "actions/feedback.h"
#include "app.h"
#include "capture/clip_assembly.h"
#include "capture/clip_output.h"
#include "capture/manual_recording.h"
#include "capture/mpegts.h"
#include "capture/session.h"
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

Status append_recording_segments(const std::string& video_file, const std::string& audio_file,
                                 const std::string& buffer_dir, std::uint64_t start, AppendedSegments& appended,
                                 bool final) {
    const std::pair<const char*, const std::string*> kinds[] = {{"seg", &video_file}, {"aud", &audio_file}};
    for (const auto& [prefix, target] : kinds) {
        auto segments = list_segments(buffer_dir, prefix);
        // The capture is still writing the newest one, unless it has just opened a next, still empty, file.
        if (!final && !segments.empty() && !newer_empty_segment(buffer_dir, prefix, segments.back().modified)) {
            segments.pop_back();
        }
        for (const auto& s : segments) {
            if (s.modified + 2 * platform::kTicksPerSecond < start) continue;
            if (!appended.emplace(s.path, s.modified).second) continue;
            auto read = platform::read_file(s.path);
            if (read.kind == platform::ReadOutcome::Kind::not_found) return make_error(platform::os_error_text(2));
            if (read.kind != platform::ReadOutcome::Kind::ok) return make_error(read.error);
            if (!platform::append_file(*target, read.bytes)) {
                return make_error("Erro ao gravar: " + platform::os_error_text(platform::last_os_error()));
            }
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
    std::string text;  // output path or failure text
};

RecordingOutcome record_and_assemble(const RecordingJob& job, std::uint64_t start, std::uint32_t& duration) {
    const std::string video = platform::path_join(job.rec_dir, "video.ts");
    const std::string audio = platform::path_join(job.rec_dir, "audio.ts");
    AppendedSegments appended;
    const auto sleep_while = [](std::chrono::milliseconds total) { std::this_thread::sleep_for(total); };

    while (!job.stop->load() && session_capturing()) {
        if (auto r = append_recording_segments(video, audio, job.buffer_dir, start, appended, false); !r) {
            return {false, r.error()};
        }
        sleep_while(std::chrono::milliseconds(500));
    }
    if (session_capturing()) {
        // The segment being written at the stop is finished by then.
        sleep_while(std::chrono::seconds(3));
        if (auto r = append_recording_segments(video, audio, job.buffer_dir, start, appended, false); !r) {
            return {false, r.error()};
        }
    } else if (auto r = append_recording_segments(video, audio, job.buffer_dir, start, appended, true); !r) {
        return {false, r.error()};
    }
    const std::uint64_t now = platform::system_time_now();
    duration = static_cast<std::uint32_t>(now > start ? (now - start) / platform::kTicksPerSecond : 0);

    if (!platform::exists(video)) return {false, "A gravação ficou vazia (nenhum quadro do jogo foi capturado)."};
    const auto ffmpeg = feedback().find_ffmpeg();
    if (!ffmpeg) return {false, "FFmpeg não encontrado."};
    auto output = clip_output_path(job.recording, job.clips_dir, job.game, "_gravacao", 0);
    if (!output) return {false, output.error()};

    std::optional<AudioInput> sound;
    std::optional<double> length;
    if (platform::exists(audio)) {
        const auto v = segment_start_time(video);
        const auto a = segment_start_time(audio);
        if (!v || !a) feedback().log("gravação com som sem alinhamento: início do vídeo ou do áudio não lido");
        sound = AudioInput{audio, v && a ? *v - *a : 0.0};
        // The last segments of the two kinds close a moment apart: end every stream together.
        if (v && a) length = common_length(v, segment_reached_time(video), segment_reached_time(audio));
    }
    const std::int64_t threshold =
        static_cast<std::int64_t>(start) - 2 * static_cast<std::int64_t>(platform::kTicksPerSecond);
    const auto titles = track_titles(job.recording, job.game, threshold);
    if (auto muxed = mux_clip(*ffmpeg, job.recording.container, video, sound, titles, *output, job.rec_dir, length);
        !muxed) {
        feedback().log("ffmpeg (gravação): " + muxed.error());
        (void)platform::remove_file(part_path(*output));
        return {false, "O FFmpeg não conseguiu montar a gravação."};
    }
    return {true, *output};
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
        feedback().play_sound(app, 2);
        app.state<AppState>().runtime.with([&](RuntimeState& r) { r.last_clip = outcome.text; });
        emit_clip_saved(app, outcome.text);
        message = "Gravação salva (" + recording_duration_text(duration) + "): " + platform::path_file_name(outcome.text);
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
