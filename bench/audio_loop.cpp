// The cost of the buffer's sound and how it keeps pace with the clock on a starved machine, in three
// parts (Linux; run as root, as the program's raised priorities need):
//   1. the capture-audio loop itself: one minute of four synthetic sources (game, chat, other,
//      microphone), mixed on a clock advanced 10 ms per cycle and written to a pipe that discards it;
//   2. the audio FFmpeg as the capture starts it (default stems: the mix and three tracks): CPU time
//      for that minute of the loop's eight-channel output, handed over as fast as it takes it;
//   3. the loop feeding that FFmpeg in real time for SECONDS (default 60) on two cores shared with
//      BUSY_LOOPS (default 6) loops of other sessions (a game that takes every core) and PICTURE_LOOPS
//      (default 4) of the bench's own at the picture's FFmpeg's priority (its encoder's threads take all
//      they are given): how far the newest sound segment trails the wall clock, and how often a run fell
//      too far behind and was started again at the clock.
//   audio_loop [SECONDS [BUSY_LOOPS [PICTURE_LOOPS]]]
// Summary line:
//   audio_loop: loop_cpu_pct=N ffmpeg_cpu_s_per_min=N starved_trail_median_s=N starved_trail_max_s=N restarts=N
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <thread>

#include "capture/audio_loop.h"
#include "capture/clip_assembly.h"
#include "capture/ffmpeg.h"
#include "capture/mpegts.h"
#include "capture/video.h"
#include "platform/process.h"
#include "platform/synthetic_audio.h"
#include "platform/thread.h"
#include "sound_run.h"

using namespace mv;
using Clock = std::chrono::steady_clock;

namespace {

platform::SyntheticWorld four_tones(std::function<Clock::time_point()> clock) {
    platform::SyntheticWorld world;
    world.clock = std::move(clock);
    for (double hz : {440.0, 1000.0, 2200.0}) {
        platform::SyntheticSource s;
        s.spec.tone_hz = hz;
        s.spec.drift_ppm = hz / 10;
        s.spec.jitter = std::chrono::milliseconds(5);
        world.sources.push_back(s);
    }
    return world;
}

// Part 1: one minute of the loop on a fake clock; its output is kept for part 2.
double loop_cpu_ms(std::string& output) {
    Clock::time_point now{};
    platform::SyntheticAudio audio(four_tones([&] { return now; }));
    AudioCaptureJob job;
    job.stems = {Stem::Game, Stem::Chat, Stem::Other, Stem::Mic};
    job.game_name = "Jogo";
    job.audio_stop = std::make_shared<std::atomic<bool>>(false);
    int cycles = 0;
    AudioLoopEnv env;
    env.now = [&] { return now; };
    env.sleep = [&](std::chrono::milliseconds d) {
        now += d;
        if (++cycles == 6000) job.audio_stop->store(true);
    };
    env.filetime_now = [&] { return std::uint64_t(133'000'000'000'000'000ull) + now.time_since_epoch().count() / 100; };
    env.enter_thread = [] {};
    env.leave_thread = [] {};
    env.plan = [](const AudioCaptureJob&) { return AudioSourcePlan{}; };
    env.open_sources = [&](const AudioCaptureJob&, const StemsPlan&, bool) {
        std::vector<AudioSource> list;
        for (std::uint32_t i = 0; i < 3; ++i) {
            AudioSource s;
            s.stem = static_cast<Stem>(i);
            s.name = "fonte";
            s.stream = std::move(*audio.open_process(0));
            list.push_back(std::move(s));
        }
        return list;
    };
    env.open_mic = [&]() -> Result<platform::AudioStreamPtr> { return audio.open_process(0); };
    env.write = [&](std::string_view b) {
        output.append(b);
        return true;
    };
    env.close_pipe = [] {};
    job.audio_start_filetime = env.filetime_now();
    output.reserve(60 * 48'000 * 32 + 65'536);
    const std::clock_t start = std::clock();
    run_audio_loop(job, env);
    return 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

double children_cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Part 2: the audio FFmpeg's CPU time for the loop's minute.
std::optional<double> ffmpeg_cpu_seconds(const std::string& ffmpeg, const std::string& folder, const std::string& input) {
    const double before = children_cpu_seconds();
    auto started = platform::start_process(audio_ffmpeg_options(ffmpeg, Recording{}, folder, 0.0, 0, std::nullopt));
    if (!started) return std::nullopt;
    for (std::size_t at = 0; at < input.size(); at += 1 << 20) {
        if (!started->write_stdin(std::string_view(input).substr(at, 1 << 20))) return std::nullopt;
    }
    started->close_stdin();
    const auto code = started->wait_for(std::chrono::minutes(5));
    if (!code || *code != 0) return std::nullopt;
    return children_cpu_seconds() - before;
}

struct Loops {
    std::vector<platform::Process> running;
    ~Loops() {
        for (auto& p : running) p.kill();
        for (auto& p : running) (void)p.wait_for(std::chrono::seconds(5));
    }
    void start(bool own_session, platform::Priority priority) {
        platform::ProcessOptions o;
        o.argv = own_session ? std::vector<std::string>{"/usr/bin/setsid", "/bin/sh", "-c", "while :; do :; done"}
                             : std::vector<std::string>{"/bin/sh", "-c", "while :; do :; done"};
        o.priority = priority;
        if (auto p = platform::start_process(o)) running.push_back(std::move(*p));
    }
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int busy_loops = argc > 2 ? std::atoi(argv[2]) : 6;
    const int picture_loops = argc > 3 ? std::atoi(argv[3]) : 4;
    const auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) {
        std::fprintf(stderr, "audio_loop: no ffmpeg beside the program\n");
        return 1;
    }
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("mirevolt-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "cost");
    fs::create_directories(root / "starved");

    std::string minute;
    const double loop_ms = loop_cpu_ms(minute);
    std::printf("loop: %.0f ms of CPU for a minute of sound (%.2f %% of a core)\n", loop_ms, loop_ms / 600.0);
    const auto ffmpeg_s = ffmpeg_cpu_seconds(*ffmpeg, (root / "cost").string(), minute);
    if (!ffmpeg_s) {
        std::fprintf(stderr, "audio_loop: the audio FFmpeg failed on the loop's minute\n");
        return 1;
    }
    std::printf("audio FFmpeg: %.2f s of CPU for that minute (%.1f %% of a core)\n", *ffmpeg_s, *ffmpeg_s / 0.6);
    std::fflush(stdout);

    // Part 3, on the last two cores of the machine.
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cores - 2, &set);
    CPU_SET(cores - 1, &set);
    sched_setaffinity(0, sizeof set, &set);
    Loops loops;
    for (int i = 0; i < busy_loops; ++i) loops.start(true, platform::Priority::normal);
    for (int i = 0; i < picture_loops; ++i) loops.start(false, platform::Priority::above_normal);
    std::printf("starved: %d s on cores %u and %u beside %d busy loops and %d at the picture's priority\n", seconds,
                cores - 2, cores - 1, busy_loops, picture_loops);
    std::fflush(stdout);

    // Each run writes a folder of its own; the trail is measured from the newest sound of any.
    const auto run_folder = [&](int n) {
        const fs::path folder = root / "starved" / std::to_string(n);
        fs::create_directories(folder);
        return folder.string();
    };
    std::string folder = run_folder(0);
    std::optional<double> reached;
    const auto origin = Clock::now();
    auto run = SoundRun::start(*ffmpeg, Recording{}, folder, 0.0, 0, platform::current_pid());
    if (!run) {
        std::fprintf(stderr, "audio_loop: the audio run did not start\n");
        return 1;
    }
    std::vector<double> trails;
    int restarts = 0;
    for (int s = 1; s <= seconds; ++s) {
        std::this_thread::sleep_until(origin + std::chrono::seconds(s));
        if (run->fell_behind->load()) {
            run->end();
            ++restarts;
            const double at = std::chrono::duration<double>(Clock::now() - origin).count();
            folder = run_folder(restarts);
            run = SoundRun::start(*ffmpeg, Recording{}, folder, at, 0, platform::current_pid());
            if (!run) return 1;
        }
        std::vector<std::string> paths;
        for (const auto& f : list_segments(folder, "aud")) paths.push_back(f.path);
        if (const auto newest = segments_reached_time(paths)) reached = newest;
        const double now = std::chrono::duration<double>(Clock::now() - origin).count();
        const double trail = reached ? now - (*reached - kMuxerStampLead) : now;
        if (s > 5) trails.push_back(trail);
        if (s % 10 == 0) {
            std::printf("  %3d s: the newest sound trails the clock by %.2f s\n", s, trail);
            std::fflush(stdout);
        }
    }
    run->end();
    std::error_code ignored;
    fs::remove_all(root, ignored);

    const double worst = trails.empty() ? 0 : *std::max_element(trails.begin(), trails.end());
    std::printf("audio_loop: loop_cpu_pct=%.2f ffmpeg_cpu_s_per_min=%.2f starved_trail_median_s=%.2f "
                "starved_trail_max_s=%.2f restarts=%d\n",
                loop_ms / 600.0, *ffmpeg_s, median(trails), worst, restarts);
    return 0;
}
