#include "capture/capture_loop.h"

#include <chrono>
#include <thread>

#include "actions/actions.h"
#include "app.h"
#include "capture/audio_capture.h"
#include "capture/captured_sources.h"
#include "capture/clip_assembly.h"
#include "capture/ffmpeg.h"
#include "capture/mpegts.h"
#include "capture/recording.h"
#include "capture/segment_hold.h"
#include "log.h"
#include "platform/disk.h"
#include "platform/fs.h"
#include "platform/gpu_priority.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "state/state.h"

namespace mv {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kMonitorStep = milliseconds(500);
constexpr auto kWindowRetry = seconds(1);
constexpr auto kPauseBetweenRuns = seconds(2);
constexpr auto kShortRun = seconds(6);
constexpr int kShortRunsToGiveUp = 4;
constexpr std::uint64_t kFiletimeUnixEpoch = 116'444'736'000'000'000ull;

// Sleeps up to `total` in short steps, returning early when the session is asked to stop.
void sleep_unless_stopped(Clock::duration total, const std::atomic<bool>& stop) {
    const auto until = Clock::now() + total;
    while (!stop.load() && Clock::now() < until) {
        std::this_thread::sleep_for(std::min<Clock::duration>(milliseconds(100), until - Clock::now()));
    }
}

// Wall-clock now as a FILETIME (100-ns units since 1601).
std::uint64_t filetime_now() {
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const std::int64_t units = since_unix.count() / 100;
    return units < 0 ? kFiletimeUnixEpoch - static_cast<std::uint64_t>(-units)
                     : kFiletimeUnixEpoch + static_cast<std::uint64_t>(units);
}

std::uint64_t unix_micros_of(std::uint64_t filetime) {
    if (filetime < kFiletimeUnixEpoch) return 0;
    const std::uint64_t since = filetime - kFiletimeUnixEpoch;
    return since / 10'000'000 * 1'000'000 + (since % 10'000'000) / 10;
}

void wait_forever(platform::Process& process) {
    while (!process.wait_for(seconds(1))) {
    }
}

// Standard error to a fresh log in the buffer folder, or discarded when the file cannot be made.
std::optional<std::string> fresh_log(const std::string& buffer_dir, const char* name) {
    const std::string path = platform::path_join(buffer_dir, name);
    auto file = platform::WriteFile::create(path);
    if (!file) return std::nullopt;
    (void)file->close();
    return path;
}

enum class WaitOutcome { found, stopped, game_gone };

WaitOutcome wait_for_game_window(const CaptureHooks& hooks, std::uint32_t game_pid, const std::atomic<bool>& stop,
                                 std::uint64_t& window) {
    for (bool first = true;; first = false) {
        if (stop.load()) return WaitOutcome::stopped;
        if (auto best = pick_game_window(hooks.windows_of(game_pid))) {
            window = best->handle;
            return WaitOutcome::found;
        }
        // A protected game may refuse every query while it runs: only a process that is gone ends it.
        if (!hooks.game_exists(game_pid)) return WaitOutcome::game_gone;
        if (first) log_line("aguardando a janela do jogo aparecer");
        sleep_unless_stopped(kWindowRetry, stop);
    }
}

double seconds_between(std::uint64_t from, std::uint64_t to) {
    if (to < from) return 0.0;
    return static_cast<double>((to - from) / 10'000'000) + static_cast<double>((to - from) % 10'000'000) / 1e7;
}

// The number after the newest segment of a ring, where a new run goes on (0 for an empty ring), so
// that a restart overwrites the oldest segments and not the ones just before it. The newest is the one
// furthest on the session timeline: modification times count whole seconds, and the segment a killed
// run was writing often shares its second with the one before it.
std::uint64_t next_ring_number(const std::string& buffer_dir, const std::string& prefix, std::uint64_t wrap) {
    const auto segments = list_segments(buffer_dir, prefix);
    if (segments.empty()) return 0;
    std::string newest = segments.back().path;
    std::optional<double> newest_start;
    for (const SegmentFile& segment : segments) {
        const auto start = segment_start_time(segment.path);
        if (start && (!newest_start || *start >= *newest_start)) {
            newest_start = start;
            newest = segment.path;
        }
    }
    const std::string name = platform::path_file_name(newest);
    std::uint64_t number = 0;
    for (std::size_t i = prefix.size(); i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return (number + 1) % wrap;
}

// The bytes of one segment of the ring at the recording's bitrate, its sound included.
std::uint64_t segment_bytes(const Recording& recording) {
    return (std::uint64_t{video_bitrate_kbps(recording)} * 1000 + 160'000) / 8 * 2;
}

// Whether the buffer folder's disk has no room left for a segment: a run that ended then ended for want of it.
bool buffer_disk_full(const std::string& buffer_dir, const Recording& recording) {
    const auto space = platform::disk_space(buffer_dir);
    return space && space->available < segment_bytes(recording);
}

// With the buffer folder's disk full: says so and waits, capturing nothing, until there is room for a few
// segments again; false when the session was stopped first. A recording running meanwhile goes on after
// the pause with a hole in picture and sound; stopped during it, it holds what came before. The session
// stays marked as paused when it is stopped during the pause: what ends then ended at the pause.
bool wait_for_buffer_room(App& app, const std::string& buffer_dir, const Recording& recording,
                          const std::shared_ptr<std::atomic<bool>>& stop) {
    set_paused_for_full_disk(stop, true);
    log_line("pasta do buffer sem espaço em disco: captura pausada até haver espaço");
    notify(app, manual_recording_running()
                    ? "Pasta do buffer sem espaço em disco: o replay buffer e a gravação pausaram e voltam a gravar "
                      "quando houver espaço."
                    : "Pasta do buffer sem espaço em disco: o replay buffer pausou e volta a gravar quando houver "
                      "espaço.");
    set_capture_status(app, false);
    while (!stop->load()) {
        const auto space = platform::disk_space(buffer_dir);
        if (!space || space->available >= 4 * segment_bytes(recording)) {
            set_paused_for_full_disk(stop, false);
            log_line("espaço de volta na pasta do buffer: captura retomada");
            notify(app, manual_recording_running()
                            ? "Espaço de volta na pasta do buffer: replay buffer e gravação retomados."
                            : "Espaço de volta na pasta do buffer: replay buffer retomado.");
            set_capture_status(app, true);
            return true;
        }
        sleep_unless_stopped(seconds(1), *stop);
    }
    return false;
}

// One audio FFmpeg with the thread that feeds it.
struct AudioRun {
    std::shared_ptr<platform::Process> process;
    std::shared_ptr<std::atomic<bool>> audio_stop;
    std::shared_ptr<std::atomic<bool>> fell_behind;
    Clock::time_point started;
};

AudioRun start_audio(const CaptureHooks& hooks, const std::string& ffmpeg, const Recording& recording,
                     const std::string& buffer_dir, std::uint64_t t0, AudioCaptureJob job) {
    const std::uint64_t ta = filetime_now();
    const double offset = seconds_between(t0, ta);
    const std::uint64_t first = next_ring_number(buffer_dir, "aud", segment_wrap(recording.clip_seconds));
    const platform::ProcessOptions options =
        audio_ffmpeg_options(ffmpeg, recording, buffer_dir, offset, first, fresh_log(buffer_dir, "ffmpeg-audio.log"));
    auto started = hooks.start_process(options);
    if (!started) {
        log_line("falha ao iniciar ffmpeg (áudio): " + started.error());
        return {};
    }
    AudioRun run{std::make_shared<platform::Process>(std::move(*started)), job.audio_stop, job.fell_behind,
                 Clock::now()};
    job.pipe = run.process;
    job.audio_start_filetime = ta;
    Status thread = platform::spawn_thread("capture-audio", 0, [job = std::move(job)]() mutable {
        capture_audio_thread(std::move(job));
    });
    // Without its writer the audio FFmpeg sees the end of its input.
    if (!thread) run.process->close_stdin();
    return run;
}

void end_audio(AudioRun& run) {
    if (run.audio_stop) run.audio_stop->store(true);
    if (run.process) {
        run.process->kill();
        wait_forever(*run.process);
    }
    run = {};
}

std::string log_tail_of(const std::string& buffer_dir, const char* name) {
    const platform::ReadOutcome log = platform::read_file(platform::path_join(buffer_dir, name));
    return last_log_lines(log.kind == platform::ReadOutcome::Kind::ok ? log.bytes : std::string());
}

// The audio side of a session: its FFmpeg runs, restarted on their own when one ends or cannot be
// started while the video goes on, on the same timeline, and given up after four short runs in a row
// (a start that fails counts as one) as the video is.
class AudioSupervisor {
public:
    AudioSupervisor(const CaptureHooks& hooks, const std::string& ffmpeg, const Recording& recording,
                    const std::string& buffer_dir, std::uint64_t t0, AudioCaptureJob model)
        : hooks_(hooks), ffmpeg_(ffmpeg), recording_(recording), buffer_dir_(buffer_dir), t0_(t0),
          model_(std::move(model)) {}

    // With a video run's start.
    void start() {
        if (given_up_) return;
        AudioCaptureJob job = model_;
        job.audio_stop = std::make_shared<std::atomic<bool>>(false);
        job.fell_behind = std::make_shared<std::atomic<bool>>(false);
        run_ = start_audio(hooks_, ffmpeg_, recording_, buffer_dir_, t0_, std::move(job));
        restart_at_.reset();
        if (!run_.process) ended(true);
    }

    // At every look of the monitor: notices an audio FFmpeg that has ended and starts the next one.
    void watch() {
        if (run_.process && run_.fell_behind && run_.fell_behind->load()) {
            // Not a failure: the sound it had not taken is given up, and the next run starts at the clock.
            end_audio(run_);
            log_line("ffmpeg (áudio) reiniciado: o som esperou mais de " + std::to_string(kMaxSoundWait.count()) +
                     " s pelo ffmpeg");
            start();
            return;
        }
        if (run_.process) {
            const auto code = run_.process->try_wait();
            if (!code) return;
            const bool short_run = Clock::now() - run_.started < kShortRun;
            end_audio(run_);
            log_line("ffmpeg (áudio) terminou (" + exit_status_text(*code) +
                     "): " + log_tail_of(buffer_dir_, "ffmpeg-audio.log"));
            ended(short_run);
            return;
        }
        if (restart_at_ && Clock::now() >= *restart_at_) {
            log_line("ffmpeg (áudio) reiniciado");
            start();
        }
    }

    // With the video run's end.
    void stop() {
        end_audio(run_);
        restart_at_.reset();
    }

private:
    // A run has ended, or could not start: the next one after the pause, unless this was the fourth
    // short one in a row.
    void ended(bool short_run) {
        short_runs_ = short_run ? short_runs_ + 1 : 0;
        if (short_runs_ >= kShortRunsToGiveUp) {
            log_line("áudio desligado nesta sessão: o ffmpeg do áudio falhou várias vezes");
            given_up_ = true;
            return;
        }
        restart_at_ = Clock::now() + kPauseBetweenRuns;
    }

    const CaptureHooks& hooks_;
    std::string ffmpeg_;
    const Recording& recording_;
    std::string buffer_dir_;
    std::uint64_t t0_;
    AudioCaptureJob model_;
    AudioRun run_;
    std::optional<Clock::time_point> restart_at_;
    int short_runs_ = 0;
    bool given_up_ = false;
};

}  // namespace

CaptureHooks default_capture_hooks() {
    CaptureHooks hooks;
    hooks.find_ffmpeg = find_ffmpeg;
    hooks.video_host = platform::video_host;
    hooks.probe = run_encoder_probe;
    hooks.windows_of = platform::visible_windows_of;
    hooks.game_exists = platform::process_exists;
    hooks.start_process = [](const platform::ProcessOptions& options) { return platform::start_process(options); };
    return hooks;
}

CaptureHooks& capture_hooks() {
    static CaptureHooks& hooks = *new CaptureHooks(default_capture_hooks());
    return hooks;
}

std::optional<platform::TopLevelWindow> pick_game_window(const std::vector<platform::TopLevelWindow>& windows) {
    std::optional<platform::TopLevelWindow> best;
    for (const auto& w : windows) {
        if (w.area > (best ? best->area : 0)) best = w;
    }
    if (best && best->area >= kMinGameWindowArea) return best;
    return std::nullopt;
}

std::string exit_status_text(int code) {
    const auto bits = static_cast<std::uint32_t>(code);
    if (bits & 0x80000000u) {
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (int shift = 28; shift >= 0; shift -= 4) {
            if (!hex.empty() || ((bits >> shift) & 0xF) != 0) hex += kHex[(bits >> shift) & 0xF];
        }
        return "exit code: 0x" + hex;
    }
    return "exit code: " + std::to_string(code);
}

std::string last_log_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < 4; ++i) {
        if (i) out += " | ";
        out += lines[lines.size() - 1 - i];
    }
    return out;
}

void run_replay_buffer(App& app, const std::string& ffmpeg, const Recording& recording, const std::string& buffer_dir,
                       std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<ChildSlot> child,
                       std::uint32_t game_pid) {
    const CaptureHooks hooks = capture_hooks();
    auto& state = app.state<AppState>();

    const platform::VideoHost first_host = hooks.video_host();
    const std::string encoder =
        choose_encoder(ffmpeg, recording.codec, recording.encoder, first_host.encoders, hooks.probe);
    const std::vector<Stem> stems = selected_stems(recording);
    const bool audio = !stems.empty();
    const auto routes = state.settings.with([](Settings& s) { return s.mixer.routes; });
    const std::string game = capture_session_slot().with(
        [](std::optional<CaptureSession>& s) { return s ? s->game : std::string(); });
    CAPTURED_SOURCES.clear();
    const bool monitor_mode = recording.capture_mode == "monitor";
    int capture_fallback = monitor_mode ? 2 : 0;
    set_capture_status(app, true);

    const std::uint64_t t0 = filetime_now();
    capture_session_slot().with([&](std::optional<CaptureSession>& s) {
        if (s && s->stop == stop) s->timeline_origin = t0;
    });
    const std::uint32_t fps = clamp_capture_fps(recording.fps);
    int short_runs = 0;
    bool gave_up = false;
    AudioCaptureJob audio_model;
    audio_model.stems = stems;
    audio_model.game_name = game;
    audio_model.routes = routes;
    audio_model.game_pid = game_pid;
    AudioSupervisor audio_side(hooks, ffmpeg, recording, buffer_dir, t0, audio_model);

    while (!stop->load()) {
        const bool gpu_allowed = (capture_fallback & 1) == 0;
        CaptureTarget target;
        target.monitor = capture_fallback >= 2;
        if (!target.monitor && wait_for_game_window(hooks, game_pid, *stop, target.window) != WaitOutcome::found) {
            break;
        }

        // The run counts its own time from its start and the muxer moves it onto the session timeline;
        // its segments go on where the ring stood.
        const std::uint64_t run_origin = filetime_now();
        VideoRun run;
        run.target = target;
        run.clock_origin_us = unix_micros_of(run_origin);
        run.segments.first_number = next_ring_number(buffer_dir, "seg", segment_wrap(recording.clip_seconds));
        run.segments.timeline_offset = seconds_between(t0, run_origin);
        run.fps = fps;
        run.cursor = recording.record_cursor;
        run.encoder = encoder;
        run.recording = &recording;
        run.gpu_allowed = gpu_allowed;
        run.buffer_dir = buffer_dir;
        platform::ProcessOptions options;
        options.argv = {ffmpeg};
        for (std::string& a : video_ffmpeg_args(run, hooks.video_host())) options.argv.push_back(std::move(a));
        options.priority = platform::Priority::above_normal;
        options.stderr_file = fresh_log(buffer_dir, "ffmpeg.log");
        options.kill_with_program = true;

        const auto run_start = Clock::now();
        auto started = hooks.start_process(options);
        if (!started) {
            log_line("falha ao iniciar ffmpeg: " + started.error());
            break;
        }
        platform::raise_gpu_priority_in_background(started->pid());
        log_line("replay buffer iniciado (" + encoder + ", " +
                 (target.monitor ? std::string("Monitor") : "Window(" + std::to_string(target.window) + ")") +
                 ", gpu=" + (gpu_allowed ? "true" : "false") + ", áudio=" + (audio ? "true" : "false") + ")");

        if (audio) audio_side.start();

        {
            std::lock_guard lock(child->mu);
            child->process = std::move(*started);
        }

        std::optional<int> exit_code;
        while (!stop->load()) {
            {
                std::lock_guard lock(child->mu);
                if (child->process) exit_code = child->process->try_wait();
            }
            if (exit_code) break;
            if (audio) audio_side.watch();
            // Segments that saves took out of the ring go once the ring has come round to their names.
            sweep_released_segments();
            std::this_thread::sleep_for(kMonitorStep);
        }

        {
            std::optional<platform::Process> video;
            {
                std::lock_guard lock(child->mu);
                video.swap(child->process);
            }
            if (video) {
                video->kill();
                wait_forever(*video);
            }
        }
        audio_side.stop();

        if (!exit_code) break;  // stopped

        log_line("ffmpeg terminou (" + exit_status_text(*exit_code) + "): " + log_tail_of(buffer_dir, "ffmpeg.log"));
        // A full disk is no fault of the capture: no failed run counts while it lasts.
        if (buffer_disk_full(buffer_dir, recording)) {
            if (!wait_for_buffer_room(app, buffer_dir, recording, stop)) break;
            short_runs = 0;
            continue;
        }

        if (Clock::now() - run_start < kShortRun) {
            capture_fallback = monitor_mode ? 3 : 1;
            if (++short_runs >= kShortRunsToGiveUp) {
                notify(app, "A captura falhou várias vezes. Veja o log em %LOCALAPPDATA%\\Mirevolt\\logs.");
                gave_up = true;
                break;
            }
        } else {
            short_runs = 0;
        }
        sleep_unless_stopped(kPauseBetweenRuns, *stop);
    }

    // From here the session is ending whatever ended it: a manual recording polling the session sees
    // it as stopped, and a start that comes meanwhile is kept for the end.
    stop->store(true);
    // A choice that failed four runs in a row must not be kept for the next session, and the buffer
    // stays off until the user switches it on again.
    if (gave_up) {
        forget_encoder(recording.codec, recording.encoder);
        give_up_buffer(app);
    }

    end_session_folder(buffer_dir);
    const bool start_again = release_session(app, stop);
    log_line("replay buffer parado");
    if (start_again) start_buffer(app);
}

}  // namespace mv
