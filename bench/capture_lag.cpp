// How far the newest picture and the newest sound in the ring trail the wall clock while the buffer's
// capture is starved of processor time, as by a game that takes every core. The capture is the
// program's own: the video FFmpeg with its arguments (x11grab of a 1920x1080 stand-in game window under
// an Xvfb of this benchmark, repainted 60 times a second with fresh noise) and the audio FFmpeg as the
// capture starts it, fed by the program's audio thread and, once that thread gives a run up for falling
// behind, ended and started again at the clock as the capture loop does; all pinned with the busy loops
// to the same cores. The loops start after a quiet first stretch. Beside the two figures, the frames a
// second the newest closed segment of the picture holds.
//   capture_lag [BUSY_LOOPS [SECONDS [CORES]]]      (defaults: 5 loops, 100 s, cores 0,1)
// The figures come from the timestamps of the newest packets in the ring, which the capture stamps with
// the wall clock of the moment it grabbed them. Prints a line every 5 s and ends with:
//   capture_lag: loops=N picture_behind_max_s=X picture_behind_end_s=X sound_behind_max_s=X sound_behind_end_s=X
//                sound_restarts=N
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio_capture.h"
#include "capture/clip_assembly.h"
#include "capture/ffmpeg.h"
#include "capture/mpegts.h"
#include "capture/video.h"
#include "platform/process.h"
#include "platform/video_host.h"
#include "sound_run.h"

// After the program's headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>

using namespace mv;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr auto kQuietStretch = 10s;

std::uint64_t unix_micros_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// An Xvfb on a free display, its name in DISPLAY once it answers.
std::optional<platform::Process> start_xvfb() {
    std::random_device rd;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int number = 100 + static_cast<int>(rd() % 800);
        if (::access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0) continue;
        const std::string name = ":" + std::to_string(number);
        platform::ProcessOptions o;
        o.argv = {"/usr/bin/Xvfb", name, "-screen", "0", std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
                  "-nolisten", "tcp"};
        o.kill_with_program = true;
        auto server = platform::start_process(o);
        if (!server) return std::nullopt;
        for (auto until = Clock::now() + 10s; Clock::now() < until && !server->try_wait();
             std::this_thread::sleep_for(50ms)) {
            if (Display* d = XOpenDisplay(name.c_str())) {
                XCloseDisplay(d);
                ::setenv("DISPLAY", name.c_str(), 1);
                return std::move(*server);
            }
        }
        server->kill();
        (void)server->wait_for(10s);
    }
    return std::nullopt;
}

// How far the newest packet of a ring trails the wall clock, in seconds; nothing before its first packet.
std::optional<double> behind(const std::string& dir, const char* prefix, std::uint64_t session_origin_us) {
    std::vector<std::string> paths;
    for (const auto& s : list_segments(dir, prefix)) paths.push_back(s.path);
    const auto reached = segments_reached_time(paths);
    if (!reached) return std::nullopt;
    const double now = static_cast<double>(unix_micros_now() - session_origin_us) / 1e6;
    return now - (*reached - kMuxerStampLead);
}

// Frames a second in the newest closed segment of the picture, by its packets as ffprobe counts them.
std::optional<double> frames_per_second(const std::string& dir) {
    auto segments = list_segments(dir, "seg");
    if (segments.size() < 2) return std::nullopt;
    std::sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.modified < b.modified; });
    platform::ProcessOptions o;
    o.argv = {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time", "-of",
              "csv=p=0", segments[segments.size() - 2].path};
    o.stdout_pipe = true;
    auto probe = platform::start_process(o);
    if (!probe) return std::nullopt;
    std::istringstream out(probe->read_stdout_all());
    (void)probe->wait_for(30s);
    std::vector<double> times;
    for (std::string line; std::getline(out, line);) {
        if (!line.empty()) times.push_back(std::atof(line.c_str()));
    }
    if (times.size() < 2) return std::nullopt;
    std::sort(times.begin(), times.end());
    return static_cast<double>(times.size() - 1) / (times.back() - times.front());
}

std::string figure(const std::optional<double>& seconds) {
    if (!seconds) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *seconds);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int loops = argc > 1 ? std::atoi(argv[1]) : 5;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 100;
    const std::string cores = argc > 3 ? argv[3] : "0,1";
    const auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) {
        std::fprintf(stderr, "capture_lag: no ffmpeg beside the program\n");
        return 1;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    {
        std::istringstream list(cores);
        for (std::string core; std::getline(list, core, ',');) CPU_SET(std::atoi(core.c_str()), &set);
    }
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("mirevolt-lag-" + std::to_string(std::random_device{}()));
    const std::string buffer = (root / "buffer").string();
    fs::create_directories(buffer);

    // The X server and the game window run wherever the system puts them, as a game's do.
    auto xvfb = start_xvfb();
    if (!xvfb) {
        std::fprintf(stderr, "capture_lag: Xvfb would not start\n");
        return 1;
    }
    platform::ProcessOptions w;
    w.argv = {(fs::read_symlink("/proc/self/exe").parent_path() / "mirevolt_test_window").string(),
              std::to_string(kWidth), std::to_string(kHeight), "Jogo", "--clock", "60"};
    w.stdout_pipe = true;
    w.kill_with_program = true;
    auto window = platform::start_process(w);
    const std::uint64_t window_id = window ? std::strtoull(window->read_stdout_all().c_str(), nullptr, 10) : 0;
    if (window_id == 0) {
        std::fprintf(stderr, "capture_lag: the game window did not open\n");
        return 1;
    }

    // From here every thread and process this one starts shares the capture's cores.
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
        std::fprintf(stderr, "capture_lag: cannot pin to cores %s\n", cores.c_str());
        return 1;
    }
    Recording recording;  // the defaults: 1080p at 60 fps, three sound stems
    const std::uint64_t origin = unix_micros_now();
    VideoRun run;
    run.target.window = window_id;
    run.clock_origin_us = origin;
    run.fps = clamp_capture_fps(recording.fps);
    run.encoder = choose_encoder(*ffmpeg, recording.codec, recording.encoder);
    run.recording = &recording;
    run.buffer_dir = buffer;
    platform::ProcessOptions v;
    v.argv = {*ffmpeg};
    for (std::string& a : video_ffmpeg_args(run, platform::video_host())) v.argv.push_back(std::move(a));
    v.priority = platform::Priority::above_normal;
    v.stderr_file = (root / "ffmpeg.log").string();
    v.kill_with_program = true;
    auto video = platform::start_process(v);

    // A restarted run goes on in the same ring after the newest segment (none is removed here).
    const auto start_sound = [&] {
        return SoundRun::start(*ffmpeg, recording, buffer, static_cast<double>(unix_micros_now() - origin) / 1e6,
                               list_segments(buffer, "aud").size(), window->pid(), (root / "ffmpeg-audio.log").string());
    };
    auto sound_run = start_sound();
    if (!video || !sound_run) {
        std::fprintf(stderr, "capture_lag: an FFmpeg would not start\n");
        return 1;
    }
    int restarts = 0;

    std::printf("%d busy loops on cores %s after %lld s, %d s in all; %dx%d at %u fps (%s)\n", loops, cores.c_str(),
                static_cast<long long>(kQuietStretch.count()), seconds, kWidth, kHeight, run.fps, run.encoder.c_str());
    std::printf("   t  picture_behind_s  sound_behind_s  picture_fps\n");
    std::fflush(stdout);
    std::vector<platform::Process> busy;
    std::optional<double> picture, sound;
    double picture_max = 0, sound_max = 0;
    const auto start = Clock::now();
    for (int tick = 1; tick <= seconds * 2; ++tick) {
        std::this_thread::sleep_until(start + tick * 500ms);
        if (sound_run && sound_run->fell_behind->load()) {
            sound_run->end();
            ++restarts;
            sound_run = start_sound();
        }
        if (busy.empty() && Clock::now() - start >= kQuietStretch) {
            for (int i = 0; i < loops; ++i) {
                platform::ProcessOptions o;
                o.argv = {"/bin/sh", "-c", "while :; do :; done"};
                o.kill_with_program = true;
                if (auto loop = platform::start_process(o)) busy.push_back(std::move(*loop));
            }
        }
        picture = behind(buffer, "seg", origin);
        sound = behind(buffer, "aud", origin);
        if (!busy.empty()) {
            picture_max = std::max(picture_max, picture.value_or(0));
            sound_max = std::max(sound_max, sound.value_or(0));
        }
        if (tick % 10 == 0) {
            std::printf("%4d  %16s  %14s  %11s%s\n", tick / 2, figure(picture).c_str(), figure(sound).c_str(),
                        figure(frames_per_second(buffer)).c_str(), busy.empty() ? "  (no loops yet)" : "");
            std::fflush(stdout);
        }
    }

    for (auto& loop : busy) {
        loop.kill();
        (void)loop.wait_for(10s);
    }
    if (sound_run) sound_run->end();
    video->kill();
    (void)video->wait_for(30s);
    window->kill();
    xvfb->kill();
    std::error_code ec;
    fs::remove_all(root, ec);
    std::printf("capture_lag: loops=%d picture_behind_max_s=%.2f picture_behind_end_s=%s sound_behind_max_s=%.2f "
                "sound_behind_end_s=%s sound_restarts=%d\n",
                loops, picture_max, figure(picture).c_str(), sound_max, figure(sound).c_str(), restarts);
    return 0;
}
