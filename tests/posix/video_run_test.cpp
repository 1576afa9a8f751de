// One video run of the buffer with Debian's FFmpeg and the program's own arguments: on a picture of fresh
// noise (every frame differs from the last as much as a scene change does) its segments are 2 s long
// however late after the run's launch its first frame comes; on an X server starved at the start it
// keeps the frame rate asked; held still for a moment it catches up without frames of one moment; and
// its newest frame reaches the ring with the wall clock, starved or still.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "capture/clip_assembly.h"
#include "capture/mpegts.h"
#include "capture/video.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/video_host.h"
#include "posix/busy_loops.h"
#include "posix/x11_test_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// The video stream's length in a segment, as ffprobe reads it.
double video_seconds(const std::string& file) {
    platform::ProcessOptions o;
    o.argv = {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=duration", "-of",
              "csv=p=0", file};
    o.stdout_pipe = true;
    auto p = platform::start_process(o);
    if (!p) return 0;
    const std::string out = p->read_stdout_all();
    p->wait_for(30s);
    double seconds = 0;
    return std::sscanf(out.c_str(), "%lf", &seconds) == 1 ? seconds : 0;
}

std::uint64_t unix_micros_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

TEST(VideoRunOnLinux, SegmentsAreTwoSecondsLongHoweverLateTheFirstFrameComes) {
    // How long before the run's first frame its clock started: a quick start, and one slow enough
    // that the muxer's first two 2-second marks lie behind the first frame.
    for (const double late : {0.0, 4.5}) {
        SCOPED_TRACE("first frame " + std::to_string(late) + " s after the run's launch");
        test::TempDir dir;
        Recording recording;
        recording.clip_seconds = 10;
        recording.resolution = "native";
        VideoRun run;
        run.recording = &recording;
        run.fps = 30;
        run.encoder = "libx264";
        run.buffer_dir = dir.path();
        run.target.monitor = true;
        run.clock_origin_us = unix_micros_now() - static_cast<std::uint64_t>(late * 1e6);
        run.segments = SegmentRun{3, 40.0, false};
        platform::VideoHost host;
        host.source = platform::VideoSourceKind::synthetic;
        host.synthetic_width = 320;
        host.synthetic_height = 180;
        host.synthetic_noise = true;
        host.display_height = 180;

        platform::ProcessOptions options;
        options.argv = {kFfmpeg};
        for (std::string& a : video_ffmpeg_args(run, host)) options.argv.push_back(std::move(a));
        options.stderr_file = dir.file("ffmpeg.log");
        auto ffmpeg = platform::start_process(options);
        ASSERT_TRUE(ffmpeg) << ffmpeg.error();
        // Four segments closed and a fifth begun, however slowly a busy machine runs the encoder.
        const bool enough = test::wait_until([&] { return list_segments(dir.path(), "seg").size() >= 5; }, 120s);
        ffmpeg->kill();
        ffmpeg->wait_for(30s);
        ASSERT_TRUE(enough) << test::read_text(dir.file("ffmpeg.log"));

        std::vector<std::pair<double, std::string>> by_time;
        for (const auto& s : list_segments(dir.path(), "seg")) {
            if (const auto start = segment_start_time(s.path)) by_time.emplace_back(*start, s.path);
        }
        std::sort(by_time.begin(), by_time.end());
        ASSERT_GE(by_time.size(), 5u);
        std::string lengths;
        for (const auto& [start, path] : by_time) {
            lengths += platform::path_file_name(path) + "@" + std::to_string(start) + ":" +
                       std::to_string(video_seconds(path)) + " ";
        }
        // Every segment but the one the kill cut short, the run's first among them.
        for (std::size_t i = 0; i + 1 < by_time.size(); ++i) {
            EXPECT_NEAR(video_seconds(by_time[i].second), 2.0, 0.1) << "segment " << i << " of " << lengths;
        }
    }
}

// The buffer's video FFmpeg recording the X screen, or one window of it, at `fps` into the folder, its
// log beside; pinned to `core` when one is given.
Result<platform::Process> start_screen_run(const test::TempDir& dir, int fps, std::uint64_t window = 0,
                                           const std::string& core = "") {
    Recording recording;
    recording.clip_seconds = 10;
    recording.resolution = "native";
    VideoRun run;
    run.recording = &recording;
    run.fps = fps;
    run.encoder = "libx264";
    run.buffer_dir = dir.path();
    run.target.monitor = window == 0;
    run.target.window = window;
    run.clock_origin_us = unix_micros_now();
    platform::ProcessOptions options;
    options.argv = {kFfmpeg};
    if (!core.empty()) options.argv = {"/usr/bin/taskset", "-c", core, kFfmpeg};
    for (std::string& a : video_ffmpeg_args(run, platform::video_host())) options.argv.push_back(std::move(a));
    options.stderr_file = dir.file("ffmpeg.log");
    return platform::start_process(options);
}

// The packet times of a segment's video, in file order.
std::vector<double> frame_times(const std::string& file) {
    platform::ProcessOptions o;
    o.argv = {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time", "-of",
              "csv=p=0", file};
    o.stdout_pipe = true;
    auto p = platform::start_process(o);
    if (!p) return {};
    std::istringstream out(p->read_stdout_all());
    p->wait_for(30s);
    std::vector<double> times;
    for (std::string line; std::getline(out, line);) {
        double t = 0;
        if (std::sscanf(line.c_str(), "%lf", &t) == 1) times.push_back(t);
    }
    return times;
}

// A run that starts while the X server gets little processor time (frames 50 ms apart at first, as after
// a restart on a busy machine) goes on at the rate asked once the server keeps up:
// FFmpeg's guess of the rate from those first frames must not become the run's rate.
TEST(VideoRunOnLinux, AStarvedStartKeepsTheAskedFrameRate) {
    test::ScopedXvfb x(640, 480);
    if (!x.ok()) GTEST_SKIP() << "no Xvfb";
    test::TempDir dir;
    ASSERT_EQ(platform::video_host().source, platform::VideoSourceKind::x11);
    auto ffmpeg = start_screen_run(dir, 50);
    ASSERT_TRUE(ffmpeg) << ffmpeg.error();
    // The server runs 4 ms in every 49, for long enough that FFmpeg's look at the first frames falls inside
    // that time however long FFmpeg itself takes to start on a busy machine.
    const auto server = static_cast<pid_t>(x.pid());
    for (const auto until = std::chrono::steady_clock::now() + 2500ms; std::chrono::steady_clock::now() < until;) {
        ::kill(server, SIGSTOP);
        std::this_thread::sleep_for(45ms);
        ::kill(server, SIGCONT);
        std::this_thread::sleep_for(4ms);
    }
    ::kill(server, SIGCONT);
    const bool enough = test::wait_until([&] { return list_segments(dir.path(), "seg").size() >= 5; }, 120s);
    ffmpeg->kill();
    ffmpeg->wait_for(30s);
    ASSERT_TRUE(enough) << test::read_text(dir.file("ffmpeg.log"));

    // The frame spacing after the start, in the segments after the run's first and before the one the
    // kill cut short: the median of a run held at a guessed rate is that rate's frame.
    std::vector<std::pair<double, std::string>> by_time;
    for (const auto& s : list_segments(dir.path(), "seg"))
        if (const auto start = segment_start_time(s.path)) by_time.emplace_back(*start, s.path);
    std::sort(by_time.begin(), by_time.end());
    ASSERT_GE(by_time.size(), 4u);
    std::vector<double> spacing;
    for (std::size_t i = 1; i + 1 < by_time.size(); ++i) {
        std::vector<double> times = frame_times(by_time[i].second);
        std::sort(times.begin(), times.end());
        for (std::size_t f = 1; f < times.size(); ++f) spacing.push_back(times[f] - times[f - 1]);
    }
    ASSERT_GT(spacing.size(), 50u);
    std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
    const double median = spacing[spacing.size() / 2];
    std::printf("frames %.1f ms apart (median of %zu) after a starved start, 20 ms asked\n", median * 1000,
                spacing.size());
    EXPECT_NEAR(median, 0.020, 0.001);
}

// Every frame time in the folder's ring, in order.
std::vector<double> ring_frame_times(const std::string& dir) {
    std::vector<double> times;
    for (const auto& s : list_segments(dir, "seg")) {
        for (double t : frame_times(s.path)) times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    return times;
}

double closest_frames(const std::vector<double>& times) {
    double closest = 1e9;
    for (std::size_t f = 1; f < times.size(); ++f) closest = std::min(closest, times[f] - times[f - 1]);
    return closest;
}

// Frames one step of the rate apart may come out of the 90 kHz clock of the segments a tick closer.
constexpr double kTick = 1.0 / 90000;

// The run's FFmpeg held still for 0.7 s, as a machine that has no time for it holds it: x11grab then
// grabs every frame it is behind on at once, milliseconds apart, frames of one moment that a reader at
// the clip's rate takes for one time. The run keeps at most one frame for each step of its rate, and
// leaves the held stretch without frames rather than filling it with copies.
TEST(VideoRunOnLinux, ARunHeldStillCatchesUpWithoutFramesOfOneMoment) {
    test::ScopedXvfb x(640, 480);
    if (!x.ok()) GTEST_SKIP() << "no Xvfb";
    test::TempDir dir;
    ASSERT_EQ(platform::video_host().source, platform::VideoSourceKind::x11);
    auto ffmpeg = start_screen_run(dir, 15);
    ASSERT_TRUE(ffmpeg) << ffmpeg.error();
    ASSERT_TRUE(test::wait_until([&] { return !list_segments(dir.path(), "seg").empty(); }, 60s))
        << test::read_text(dir.file("ffmpeg.log"));
    std::this_thread::sleep_for(1s);
    const auto pid = static_cast<pid_t>(ffmpeg->pid());
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        std::this_thread::sleep_for(700ms);
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        std::this_thread::sleep_for(1500ms);
    }
    const bool enough = test::wait_until([&] { return list_segments(dir.path(), "seg").size() >= 4; }, 120s);
    ffmpeg->kill();
    ffmpeg->wait_for(30s);
    ASSERT_TRUE(enough) << test::read_text(dir.file("ffmpeg.log"));

    const std::vector<double> times = ring_frame_times(dir.path());
    ASSERT_GT(times.size(), 60u);
    double widest = 0;
    for (std::size_t f = 1; f < times.size(); ++f) widest = std::max(widest, times[f] - times[f - 1]);
    const double closest = closest_frames(times);
    std::printf("the frames of a run held still twice are %.1f to %.1f ms apart (%.1f ms a step)\n",
                closest * 1000, widest * 1000, 1000.0 / 15);
    EXPECT_GE(closest, 1.0 / 15 - kTick);
    EXPECT_GT(widest, 0.5) << "a held stretch was filled with copies of the frame before it";
}

// What the ring held at one look: its two newest segments as they stood then, oldest first (the newest
// may have just begun), copied aside so that reading their picture waits until the capture is no longer
// starved.
struct RingLook {
    std::int64_t at_ms = 0;  // the wall clock once the copies were made
    std::vector<std::string> copies;
};

RingLook look_at_ring(const std::string& dir, const test::TempDir& aside, int number) {
    auto segments = list_segments(dir, "seg");
    std::sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.modified < b.modified; });
    RingLook look;
    for (std::size_t i = segments.size() >= 2 ? segments.size() - 2 : 0; i < segments.size(); ++i) {
        look.copies.push_back(aside.file("look" + std::to_string(number) + "-" + std::to_string(i) + ".ts"));
        test::write_text(look.copies.back(), platform::read_file(segments[i].path).bytes);
    }
    look.at_ms = test::realtime_ms_now();
    return look;
}

// The newest frame in the ring stays within a second of the wall clock, by the clock the game window
// painted into it, and no two of the ring's frames share a step of the rate:
// - starved by busy loops on its one core, as by a game that takes every core, a run that can encode only
//   part of its rate keeps that part and drops the rest (copies filling every step of the rate would leave
//   it further behind with every second);
// - a still picture, a few bytes a frame, reaches its segment frame by frame, not only once the segment
//   closes.
TEST(VideoRunOnLinux, TheNewestFrameInTheRingStaysWithTheWallClock) {
    struct Case {
        const char* what;
        bool still;
        int busy_loops;
        int looks;  // 2 s apart
    };
    const Case cases[] = {
        {"fresh noise starved by busy loops", false, 4, 10},
        {"a still picture", true, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedXvfb x(640, 480);
        if (!x.ok()) GTEST_SKIP() << "no Xvfb";
        auto window = test::open_clock_window(test::built_program("mirevolt_test_window"), 640, 480, 50, c.still);
        ASSERT_TRUE(window) << "the clock window did not open";
        test::TempDir dir, aside;
        const std::string core = test::last_allowed_core();
        auto ffmpeg = start_screen_run(dir, 60, window->id, core);
        ASSERT_TRUE(ffmpeg) << ffmpeg.error();
        // A run that is going: its first segment has just closed.
        ASSERT_TRUE(test::wait_until([&] { return list_segments(dir.path(), "seg").size() >= 2; }, 60s))
            << test::read_text(dir.file("ffmpeg.log"));
        std::vector<RingLook> looks;
        {
            const test::BusyLoops busy(c.busy_loops, core);
            ASSERT_TRUE(busy.ok());
            // Looks three quarters into a segment of a run that keeps up: a segment held back until it
            // closes leaves the ring that far behind.
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < c.looks; ++i) {
                std::this_thread::sleep_until(start + 1500ms + i * 2s);
                looks.push_back(look_at_ring(dir.path(), aside, i));
            }
        }
        ffmpeg->kill();
        ffmpeg->wait_for(30s);
        window->process.kill();

        std::vector<std::int64_t> behind;
        std::string figures;
        for (const RingLook& look : looks) {
            std::optional<std::int64_t> newest;
            for (auto copy = look.copies.rbegin(); copy != look.copies.rend() && !newest; ++copy) {
                for (std::int64_t painted : test::painted_clocks(*copy)) {
                    newest = std::max(newest.value_or(painted), painted);
                }
            }
            if (!newest) continue;
            behind.push_back(look.at_ms - *newest);
            figures += std::to_string(behind.back()) + " ";
        }
        std::printf("%s: the newest frame in the ring was painted this many ms before each look: %s\n", c.what,
                    figures.c_str());
        ASSERT_GE(behind.size(), static_cast<std::size_t>(c.looks - 2)) << test::read_text(dir.file("ffmpeg.log"));
        for (std::size_t i = 0; i < behind.size(); ++i) {
            EXPECT_LE(behind[i], 1000) << "look " << i + 1 << " of " << figures;
        }
        const std::vector<double> times = ring_frame_times(dir.path());
        ASSERT_GT(times.size(), 60u);
        std::printf("%s: %zu frames kept, the closest %.2f ms apart (%.2f ms a step)\n", c.what, times.size(),
                    closest_frames(times) * 1000, 1000.0 / 60);
        EXPECT_GE(closest_frames(times), 1.0 / 60 - kTick);
    }
}

}  // namespace
}  // namespace mv
