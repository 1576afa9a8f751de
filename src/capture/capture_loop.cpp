#include "capture/capture_loop.h"

#include <chrono>
#include <thread>

#include "actions/actions.h"
#include "app.h"
#include "capture/audio_capture.h"
#include "capture/captured_sources.h"
#include "capture/ffmpeg.h"
#include "capture/recording.h"
#include "log.h"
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

struct AudioRun {
    std::shared_ptr<platform::Process> process;
};

AudioRun start_audio(const std::string& ffmpeg, const Recording& recording, const std::string& buffer_dir,
                     std::uint64_t t0, AudioCaptureJob job) {
    const std::uint64_t ta = filetime_now();
    const double offset = ta < t0 ? 0.0
                                  : static_cast<double>((ta - t0) / 10'000'000) +
                                        static_cast<double>((ta - t0) % 10'000'000) / 1e7;
    platform::ProcessOptions options;
    options.argv = {ffmpeg};
    for (std::string& a : audio_ffmpeg_args(recording, buffer_dir, offset)) options.argv.push_back(std::move(a));
    options.priority = platform::Priority::above_normal;
    options.stdin_pipe = true;
    options.stderr_file = fresh_log(buffer_dir, "ffmpeg-audio.log");
    options.kill_with_program = true;
    auto started = platform::start_process(options);
    if (!started) {
        log_line("falha ao iniciar ffmpeg (áudio): " + started.error());
        return {};
    }
    AudioRun run{std::make_shared<platform::Process>(std::move(*started))};
    job.pipe = run.process;
    job.audio_start_filetime = ta;
    Status thread = platform::spawn_thread("capture-audio", 0, [job = std::move(job)]() mutable {
        capture_audio_thread(std::move(job));
    });
    // Without its writer the audio FFmpeg sees the end of its input.
    if (!thread) run.process->close_stdin();
    return run;
}

}  // namespace

CaptureHooks default_capture_hooks() {
    CaptureHooks hooks;
    hooks.find_ffmpeg = find_ffmpeg;
    hooks.video_host = platform::video_host;
    hooks.probe = run_encoder_probe;
    hooks.windows_of = platform::visible_windows_of;
    hooks.game_exists = platform::process_exists;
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
    const std::uint64_t clock_origin_us = unix_micros_of(t0);
    const std::uint32_t fps = clamp_capture_fps(recording.fps);
    int short_runs = 0;
    bool gave_up = false;

    while (!stop->load()) {
        const bool gpu_allowed = (capture_fallback & 1) == 0;
        CaptureTarget target;
        target.monitor = capture_fallback >= 2;
        if (!target.monitor && wait_for_game_window(hooks, game_pid, *stop, target.window) != WaitOutcome::found) {
            break;
        }

        VideoRun run;
        run.target = target;
        run.clock_origin_us = clock_origin_us;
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
        auto started = platform::start_process(options);
        if (!started) {
            log_line("falha ao iniciar ffmpeg: " + started.error());
            break;
        }
        platform::raise_gpu_priority_in_background(started->pid());
        log_line("replay buffer iniciado (" + encoder + ", " +
                 (target.monitor ? std::string("Monitor") : "Window(" + std::to_string(target.window) + ")") +
                 ", gpu=" + (gpu_allowed ? "true" : "false") + ", áudio=" + (audio ? "true" : "false") + ")");

        auto audio_stop = std::make_shared<std::atomic<bool>>(false);
        AudioRun audio_run;
        if (audio) {
            AudioCaptureJob job;
            job.stems = stems;
            job.game_name = game;
            job.routes = routes;
            job.game_pid = game_pid;
            job.audio_stop = audio_stop;
            audio_run = start_audio(ffmpeg, recording, buffer_dir, t0, std::move(job));
        }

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
            std::this_thread::sleep_for(kMonitorStep);
        }

        audio_stop->store(true);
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
        if (audio_run.process) {
            audio_run.process->kill();
            wait_forever(*audio_run.process);
        }

        if (!exit_code) break;  // stopped

        const platform::ReadOutcome log = platform::read_file(platform::path_join(buffer_dir, "ffmpeg.log"));
        log_line("ffmpeg terminou (" + exit_status_text(*exit_code) +
                 "): " + last_log_lines(log.kind == platform::ReadOutcome::Kind::ok ? log.bytes : std::string()));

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

    for (int check = 0; check < 40 && manual_recording_registered(); ++check) {
        std::this_thread::sleep_for(milliseconds(250));
    }
    remove_buffer_folder(buffer_dir);
    const bool start_again = release_session(app, stop);
    log_line("replay buffer parado");
    if (start_again) start_buffer(app);
}

}  // namespace mv
