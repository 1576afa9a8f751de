// Picture and sound in step: a window of fresh noise under Xvfb, captured by x11grab, turns white at a
// known instant, and at the same instant the game's sound falls silent. In the buffer's segments, on the
// session timeline, the first white frame and the start of the silence lie together, before and after
// a video restart.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <sstream>
#include <vector>
#include <thread>

#include "actions/actions.h"
#include "app.h"
#include "capture/capture_loop.h"
#include "capture/clip_assembly.h"
#include "capture/mpegts.h"
#include "capture/session.h"
#include "log.h"
#include "platform/audio_capture.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "posix/noisy_capture.h"
#include "posix/x11_test_support.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// Instants from which the game's sound is silent for a while.
struct Silences {
    std::mutex mu;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;

    bool silent_at(Clock::time_point t) {
        std::lock_guard lock(mu);
        for (const auto& [from, to] : spans)
            if (t >= from && t < to) return true;
        return false;
    }
};

// A tone on the steady clock, delivered in 10 ms packets as its time passes; each frame is silent or
// not by the instant it stands for. `amplitude` 0 gives a silent source.
class MarkedTone : public platform::AudioStream {
public:
    MarkedTone(std::shared_ptr<Silences> silences, float amplitude)
        : silences_(std::move(silences)), amplitude_(amplitude), opened_(Clock::now()) {}
    Result<std::uint32_t> next_packet_frames() override {
        return Clock::now() >= time_of(next_ + kPacket) ? kPacket : 0u;
    }
    Result<platform::AudioPacket> read_packet() override {
        values_.resize(2 * kPacket);
        for (std::uint32_t i = 0; i < kPacket; ++i) {
            const std::uint64_t n = next_ + i;
            const float v = amplitude_ == 0.0f || silences_->silent_at(time_of(n))
                                ? 0.0f
                                : amplitude_ * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * n / 48'000.0));
            values_[2 * i] = values_[2 * i + 1] = v;
        }
        next_ += kPacket;
        platform::AudioPacket p;
        p.frames = kPacket;
        p.data = values_.data();
        return p;
    }
    void release_packet(std::uint32_t) override {}

private:
    static constexpr std::uint32_t kPacket = 480;
    Clock::time_point time_of(std::uint64_t frame) const {
        return opened_ + std::chrono::microseconds(frame * 1'000'000 / 48'000);
    }
    std::shared_ptr<Silences> silences_;
    float amplitude_;
    Clock::time_point opened_;
    std::uint64_t next_ = 0;
    std::vector<float> values_;
};

// Every process plays the marked tone; the microphone is silent.
class MarkedAudio : public platform::AudioSystem {
public:
    explicit MarkedAudio(std::shared_ptr<Silences> silences) : silences_(std::move(silences)) {}
    platform::AudioSessions sessions() override { return {std::string("padrão"), {}}; }
    Result<platform::AudioStreamPtr> open_process(std::uint32_t) override {
        return platform::AudioStreamPtr(std::make_unique<MarkedTone>(silences_, 0.3f));
    }
    Result<platform::AudioStreamPtr> open_device(const std::optional<std::string>&, bool loopback) override {
        if (loopback) return make_error("elemento não encontrado (0x80070490)");
        return platform::AudioStreamPtr(std::make_unique<MarkedTone>(silences_, 0.0f));
    }

private:
    std::shared_ptr<Silences> silences_;
};

// Runs FFmpeg on a file with the given output options, its timestamps kept; its standard error.
std::string ffmpeg_report(const std::string& file, const std::vector<std::string>& options, const std::string& scratch) {
    std::vector<std::string> argv = {kFfmpeg, "-hide_banner", "-nostats", "-copyts", "-i", file};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-f", "null", "-"});
    return test::run_program(argv, scratch).err;
}

// Every white frame that follows a frame of noise: the times of that noise frame and of the white one,
// between which the window turned white.
std::vector<std::pair<double, double>> white_onsets(const std::string& input, const std::string& scratch) {
    std::istringstream report(ffmpeg_report(input, {"-map", "0:v", "-vf", "showinfo"}, scratch));
    std::vector<std::pair<double, double>> onsets;
    std::optional<double> noise_before;
    for (std::string line; std::getline(report, line);) {
        const auto at = line.find(" pts_time:");
        const auto mean = line.find(" mean:[");
        if (at == std::string::npos || mean == std::string::npos) continue;
        const double time = std::strtod(line.c_str() + at + 10, nullptr);
        const double luma = std::strtod(line.c_str() + mean + 7, nullptr);
        if (luma > 225 && noise_before) onsets.emplace_back(*noise_before, time);
        noise_before = luma < 180 ? std::optional<double>(time) : std::nullopt;
    }
    return onsets;
}

std::optional<std::pair<double, double>> last_white_onset(const std::string& input, const std::string& scratch) {
    const auto onsets = white_onsets(input, scratch);
    if (onsets.empty()) return std::nullopt;
    return onsets.back();
}

// The starts of the silences of at least 0.1 s on an audio track of a saved file, read sample by sample
// as an editor or a conversion to WAV reads it: from the track's first packet on, every decoded sample
// takes the next 1/48,000 s, whatever the timestamps say.
std::vector<double> silences_by_samples(const std::string& file, int audio_stream, const std::string& scratch) {
    const std::string report = ffmpeg_report(
        file, {"-map", "0:a:" + std::to_string(audio_stream), "-af", "asetpts=STARTPTS+N/SR/TB,silencedetect=n=-40dB:d=0.1"},
        scratch);
    std::vector<double> starts;
    for (auto at = report.find("silence_start: "); at != std::string::npos; at = report.find("silence_start: ", at + 1))
        starts.push_back(std::strtod(report.c_str() + at + 15, nullptr));
    return starts;
}

// For every white onset of a saved file, how far the game track's silence read sample by sample lies
// outside the span between the two grabs around it (0 inside; positive: the sound comes later); the
// picture's time of each mark first.
std::vector<std::pair<double, double>> marks_in_file(const std::string& file, const std::string& scratch) {
    std::vector<std::pair<double, double>> out;
    const auto silences = silences_by_samples(file, 1, scratch);
    for (const auto& [noise, white] : white_onsets(file, scratch)) {
        std::optional<double> best;
        for (double s : silences)
            if (!best || std::abs(s - white) < std::abs(*best - white)) best = s;
        if (!best) continue;
        out.emplace_back(white, *best < noise ? *best - noise : *best > white ? *best - white : 0.0);
    }
    return out;
}

// The start of the silence of at least 0.1 s on an audio stream nearest to `near` (the end of a ring
// still being written reads as silence too).
std::optional<double> silence_near(const std::string& input, int audio_stream, double near, const std::string& scratch) {
    const std::string report = ffmpeg_report(
        input, {"-map", "0:a:" + std::to_string(audio_stream), "-af", "silencedetect=n=-40dB:d=0.1"}, scratch);
    std::optional<double> best;
    for (auto at = report.find("silence_start: "); at != std::string::npos; at = report.find("silence_start: ", at + 1)) {
        const double start = std::strtod(report.c_str() + at + 15, nullptr);
        if (!best || std::abs(start - near) < std::abs(*best - near)) best = start;
    }
    return best;
}

// The whole ring of one prefix as one input, its segments in timeline order.
std::string ring_input(const std::string& dir, const std::string& prefix) {
    std::vector<std::pair<double, std::string>> ordered;
    for (const auto& s : list_segments(dir, prefix))
        if (const auto start = segment_start_time(s.path)) ordered.emplace_back(*start, s.path);
    std::sort(ordered.begin(), ordered.end());
    std::string input = "concat:";
    for (std::size_t i = 0; i < ordered.size(); ++i) input += (i ? "|" : "") + ordered[i].second;
    return input;
}

class CaptureSync : public test::NoisyCapture {
protected:
    std::shared_ptr<Silences> silences = std::make_shared<Silences>();

    void SetUp() override {
        platform::set_audio_system(std::make_shared<MarkedAudio>(silences));
        start_program(10, 50);
    }

    void TearDown() override {
        NoisyCapture::TearDown();
        platform::set_audio_system(nullptr);
    }

    // Waits until the video ring has `count` segments that begin after session time `after`.
    void wait_for_segments(std::size_t count, double after) {
        ASSERT_TRUE(test::wait_until(
            [&] {
                std::size_t fresh = 0;
                for (const auto& s : list_segments(buffer_dir(), "seg")) {
                    const auto start = segment_start_time(s.path);
                    fresh += start && *start > after;
                }
                return fresh >= count;
            },
            180s))
            << test::read_text(log_path());
    }

    // The video FFmpeg of the current run, 0 when none runs.
    static std::uint32_t video_pid() {
        return capture_session_slot().with([](std::optional<CaptureSession>& s) {
            if (!s) return 0u;
            std::lock_guard lock(s->child->mu);
            return s->child->process ? s->child->process->pid() : 0u;
        });
    }

    // The session time now, from the current video run's own arguments: the Unix time its frames are
    // counted from (in x11grab's setpts) and where that lies on the session timeline (-initial_offset).
    static std::optional<double> session_now() {
        const std::uint32_t pid = video_pid();
        if (pid == 0) return std::nullopt;
        const std::string cmdline = test::read_text("/proc/" + std::to_string(pid) + "/cmdline");
        std::vector<std::string> args;
        for (std::size_t at = 0; at < cmdline.size();) {
            const std::size_t end = cmdline.find('\0', at);
            args.push_back(cmdline.substr(at, end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        std::optional<double> offset, origin_us;
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "-initial_offset") offset = std::strtod(args[i + 1].c_str(), nullptr);
            if (const auto at = args[i].find("1000000-"); at != std::string::npos)
                origin_us = std::strtod(args[i].c_str() + at + 8, nullptr);
        }
        if (!offset || !origin_us) return std::nullopt;
        const double now_us = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count());
        return *offset + (now_us - *origin_us) / 1e6;
    }

    // The newest session time a ring has reached.
    double reached(const std::string& prefix) {
        double best = 0;
        for (const auto& s : list_segments(buffer_dir(), prefix))
            best = std::max(best, segment_reached_time(s.path).value_or(0));
        return best;
    }

    // Marks an instant in picture and sound, lets the video pass it, and gives how far the sound's
    // mark lies outside the span between the last grab before the instant and the first after it
    // (0 inside it; positive: the sound comes later), with that span's length and how uncertain the
    // instant itself was: the server turned the window white somewhere within that time.
    struct Offset {
        double outside = 1e9, grabs = 0, unsure = 0;
    };
    Offset marked_offset(test::NoiseWindow& window) {
        // A second of white and of silence: a capture short of processor time may grab no frame at all
        // for a few hundred milliseconds, and a shorter mark could fall between two grabs.
        const auto [sent, confirmed] = window.flash(1000ms);
        const auto at = sent + (confirmed - sent) / 2;
        {
            std::lock_guard lock(silences->mu);
            silences->spans.emplace_back(at, at + 1000ms);
        }
        // The mark is in both rings once the video has begun two segments after it and the sound has
        // passed the end of its silence: on a busy machine either FFmpeg may write seconds behind the
        // clock.
        const auto now = session_now();
        EXPECT_TRUE(now) << "the video FFmpeg's arguments were not read";
        const double marked = now.value_or(reached("aud"));
        wait_for_segments(2, marked + 1.5);
        EXPECT_TRUE(test::wait_until([&] { return reached("aud") > marked + 1.5; }, 180s))
            << "the sound never passed the mark; " << test::read_text(log_path());
        Offset out;
        out.unsure = std::chrono::duration<double>(confirmed - sent).count() / 2;
        const auto white = last_white_onset(ring_input(buffer_dir(), "seg"), env.dir().path());
        EXPECT_TRUE(white) << "no white frame in the ring";
        if (!white) return out;
        const auto silence = silence_near(ring_input(buffer_dir(), "aud"), 1, white->second, env.dir().path());
        EXPECT_TRUE(silence) << "no silence on the game's track of the ring";
        if (!silence) return out;
        std::printf("grabs at %.3f and %.3f, silence at %.3f\n", white->first, white->second, *silence);
        out.grabs = white->second - white->first;
        out.outside = *silence < white->first ? *silence - white->first
                      : *silence > white->second ? *silence - white->second
                                                 : 0.0;
        return out;
    }
};

TEST_F(CaptureSync, PictureAndSoundOfAMarkedInstantLieTogetherBeforeAndAfterARestart) {
    test::ScopedXvfb x(800, 600);
    if (!x.ok()) GTEST_SKIP() << "no Xvfb";
    test::NoiseWindow window(320, 240, 50);
    ASSERT_TRUE(window.ok());
    const std::uint64_t id = window.id();
    capture_hooks().video_host = [] { return platform::video_host(); };
    capture_hooks().windows_of = [id](std::uint32_t) {
        return std::vector<platform::TopLevelWindow>{{id, 320 * 240}};
    };

    start_buffer(program->app());
    wait_for_segments(3, 0.0);
    // Picture and sound agree within 40 ms, beyond what the instant itself is unsure by.
    const Offset first = marked_offset(window);
    EXPECT_LE(std::abs(first.outside), 0.04 + first.unsure) << "sound against picture, first run";

    // The video FFmpeg dies; the next run keeps picture and sound in step.
    const auto pid = video_pid();
    ASSERT_NE(pid, 0u);
    const double before_kill = reached("seg");
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    wait_for_segments(2, before_kill + 1.0);
    const Offset second = marked_offset(window);
    EXPECT_LE(std::abs(second.outside), 0.04 + second.unsure) << "sound against picture, after a restart";
    std::printf("sound outside the grabs around the mark: %.3f s (grabs %.3f s apart, +-%.3f), after a restart "
                "%.3f s (%.3f apart, +-%.3f)\n",
                first.outside, first.grabs, first.unsure, second.outside, second.grabs, second.unsure);
    stop_buffer();
    EXPECT_TRUE(test::wait_until([] { return !buffer_running(); }, 60s));
}

// A long recording beside a busy machine (scripts/long-recording runs it; it takes as long as it records):
// marks at its start, middle and end lie with the picture in the file saved, read sample by sample.
TEST_F(CaptureSync, DISABLED_ALongRecordingKeepsItsSoundWithThePicture) {
    const char* asked = std::getenv("MV_LONG_RECORDING_SECONDS");
    const double seconds = asked ? std::strtod(asked, nullptr) : 600.0;
    test::ScopedXvfb x(800, 600);
    if (!x.ok()) GTEST_SKIP() << "no Xvfb";
    test::NoiseWindow window(640, 480, 50);
    ASSERT_TRUE(window.ok());
    const std::uint64_t id = window.id();
    capture_hooks().video_host = [] { return platform::video_host(); };
    capture_hooks().windows_of = [id](std::uint32_t) {
        return std::vector<platform::TopLevelWindow>{{id, 640 * 480}};
    };
    start_buffer(program->app());
    wait_for_segments(3, 0.0);
    run_action(program->app(), Action::ToggleRecording);
    const auto began = Clock::now();
    double unsure = 0;  // how uncertain the instants themselves were, at most
    const auto mark_at = [&](double at) {
        std::this_thread::sleep_until(began + std::chrono::milliseconds(static_cast<long long>(at * 1000)));
        const auto [sent, confirmed] = window.flash(1000ms);
        const auto instant = sent + (confirmed - sent) / 2;
        unsure = std::max(unsure, std::chrono::duration<double>(confirmed - sent).count() / 2);
        std::lock_guard lock(silences->mu);
        silences->spans.emplace_back(instant, instant + 1000ms);
    };
    for (double at : {10.0, seconds / 2, seconds - 10.0}) mark_at(at);
    std::this_thread::sleep_until(began + std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
    run_action(program->app(), Action::ToggleRecording);
    std::string notice;
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& n : program->observed().notices)
                if (n.starts_with("Gravação salva") || n.starts_with("Gravação não") || n.starts_with("Gravação interrompida"))
                    notice = n;
            return !notice.empty();
        },
        600s));
    std::printf("%s\n", notice.c_str());
    const std::string recording = program->state().runtime.copy().last_clip.value_or("");
    ASSERT_NE(recording.find("_gravacao"), std::string::npos) << notice;
    const auto marks = marks_in_file(recording, env.dir().path());
    EXPECT_EQ(marks.size(), 3u);
    for (const auto& [at, outside] : marks) {
        std::printf("mark at %.3f s of the recording: sound %+.3f s outside the grabs around it\n", at, outside);
        EXPECT_LE(std::abs(outside), 0.04 + unsure) << "at " << at << " s";
    }
    stop_buffer();
    EXPECT_TRUE(test::wait_until([] { return !buffer_running(); }, 60s));
}

}  // namespace
}  // namespace mv
