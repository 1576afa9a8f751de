// The audio FFmpeg fed by the capture-audio thread: Debian's FFmpeg, synthetic stems with their own
// tones, real processes planned by their executable names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "capture/audio_capture.h"
#include "capture/audio_loop.h"
#include "capture/mpegts.h"
#include "capture/video.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/audio_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string run_output(std::vector<std::string> argv) {
    platform::ProcessOptions o;
    o.argv = std::move(argv);
    o.stdout_pipe = true;
    auto p = platform::start_process(o);
    if (!p) return {};
    std::string out = p->read_stdout_all();
    p->wait_for(30s);
    return out;
}

struct Segment {
    double start = 0, duration = 0;
};

Segment probe(const std::string& file) {
    const std::string out = run_output({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=start_time,duration",
                                        "-of", "csv=p=0", file});
    Segment s;
    std::sscanf(out.c_str(), "%lf,%lf", &s.start, &s.duration);
    return s;
}

// Goertzel power of one frequency in a mono float signal.
double power_at(const std::vector<float>& x, double hz) {
    const double w = 2 * std::numbers::pi * hz / 48000.0, coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s0 = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

std::vector<float> decode_track(const std::string& file, int track) {
    const std::string raw = run_output({"/usr/bin/ffmpeg", "-v", "error", "-i", file, "-map", "0:a:" + std::to_string(track),
                                        "-ac", "1", "-ar", "48000", "-f", "f32le", "-"});
    std::vector<float> x(raw.size() / 4);
    std::memcpy(x.data(), raw.data(), x.size() * 4);
    return x;
}

TEST(AudioFfmpeg, StemTonesInTwoSecondSegmentsOnTheSessionTimelineAcrossARestart) {
    test::TempDir tmp;
    test::ScopedAppEnv env;
    // The chat and the media player are real processes, found by their executable names.
    const test::NamedProgram chat(tmp, "chat"), media(tmp, "player");
    ASSERT_TRUE(chat.pid() && media.pid());

    platform::SyntheticWorld world;
    constexpr auto process = platform::SyntheticSource::Kind::process;
    world.sources = {test::synthetic_tone(process, platform::current_pid(), 440),
                     test::synthetic_tone(process, chat.pid(), 1000),
                     test::synthetic_tone(process, media.pid(), 2200)};
    // Each source on its own clock, late by its own jitter, one with silent packets.
    world.sources[0].spec.drift_ppm = 300;
    world.sources[1].spec.drift_ppm = -300;
    world.sources[1].spec.jitter = 15ms;
    world.sources[2].spec.silent_every = 7;
    test::ScopedAudioWorld scoped(world);

    Recording recording;
    recording.clip_seconds = 4;  // a ring of 12 segments
    recording.audio_mic = false;
    recording.audio_other = true;
    AudioCaptureJob job;
    job.stems = selected_stems(recording);
    job.game_name = "Meu Jogo";
    job.game_pid = platform::current_pid();
    job.routes = {{chat.exe(), "chat"}, {media.exe(), "media"}};

    const std::string dir = tmp.file("mirevolt-buffer");
    ASSERT_TRUE(platform::create_dirs(dir));
    test::AudioRun run{"/usr/bin/ffmpeg", recording, dir, 0.0, 2, {}};
    ASSERT_EQ(test::run_audio_ffmpeg(job, run), 0) << test::read_text(platform::path_join(dir, "ffmpeg-audio.log"));
    // The transport stream muxer adds its own constant delay to every timestamp, video and audio alike.
    const Segment zero = probe(platform::path_join(dir, "aud000.ts"));
    const Segment first = probe(platform::path_join(dir, "aud001.ts"));
    EXPECT_NEAR(zero.duration, 2.0, 0.1);
    EXPECT_NEAR(first.start - zero.start, 2.0, 0.05);
    EXPECT_NEAR(first.duration, 2.0, 0.1);

    // Each stem track carries its own tone and hardly anything of the others.
    const double tones[] = {440, 1000, 2200};
    for (int track = 1; track <= 3; ++track) {
        const auto x = decode_track(platform::path_join(dir, "aud001.ts"), track);
        ASSERT_GT(x.size(), 48000u);
        for (int other = 0; other < 3; ++other) {
            if (other == track - 1) continue;
            EXPECT_GT(power_at(x, tones[track - 1]), 100 * power_at(x, tones[other])) << "track " << track;
        }
    }

    // A later run of the same session, 30 s in: its segments keep their 2 s length on the session
    // timeline instead of a burst of tiny ones.
    const auto restart = fs::file_time_type::clock::now();
    run.offset = 30.0;
    ASSERT_EQ(test::run_audio_ffmpeg(job, run), 0) << test::read_text(platform::path_join(dir, "ffmpeg-audio.log"));
    // The run goes on for as long as its FFmpeg trailed the clock when it was stopped, so the number of
    // its segments varies on a busy machine; their order does not: one after another, 2 s apart, all
    // 2 s long but the last, which the stop cut.
    std::vector<std::pair<Segment, std::string>> newer;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("aud", 0) != 0 || entry.last_write_time() < restart) continue;
        newer.emplace_back(probe(entry.path().string()), name);
    }
    std::sort(newer.begin(), newer.end(), [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
    ASSERT_GE(newer.size(), 3u) << "two whole segments and the one begun after them";
    EXPECT_NEAR(newer.front().first.start - zero.start, 30.0, 0.1) << newer.front().second;
    for (std::size_t i = 0; i < newer.size(); ++i) {
        const auto& [s, name] = newer[i];
        if (i + 1 < newer.size()) {
            EXPECT_NEAR(s.duration, 2.0, 0.1) << name << " is short but not the last";  // only the last is cut
            EXPECT_NEAR(newer[i + 1].first.start - s.start, 2.0, 0.05) << name;
        } else {
            EXPECT_LE(s.duration, 2.1) << name;
        }
    }
}

// Silence until a set instant of the system clock, then a tone, delivered in 10 ms packets on the
// monotonic clock as its time passes.
class ToneFrom : public platform::AudioStream {
public:
    explicit ToneFrom(std::uint64_t onset_filetime) {
        const auto now = std::chrono::steady_clock::now();
        const auto until = std::chrono::nanoseconds(static_cast<std::int64_t>(onset_filetime - filetime_now()) * 100);
        onset_ = now + until;
        opened_ = now;
    }
    Result<std::uint32_t> next_packet_frames() override {
        return std::chrono::steady_clock::now() >= time_of(next_ + 480) ? 480u : 0u;
    }
    Result<platform::AudioPacket> read_packet() override {
        values_.resize(960);
        for (std::uint64_t i = 0; i < 480; ++i) {
            const std::uint64_t n = next_ + i;
            const double tone = std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(n) / 48000.0);
            const float v = time_of(n) < onset_ ? 0.0f : 0.3f * static_cast<float>(tone);
            values_[2 * i] = values_[2 * i + 1] = v;
        }
        next_ += 480;
        platform::AudioPacket p;
        p.frames = 480;
        p.data = values_.data();
        return p;
    }
    void release_packet(std::uint32_t) override {}

private:
    std::chrono::steady_clock::time_point time_of(std::uint64_t frame) const {
        return opened_ + std::chrono::nanoseconds(frame * 1'000'000'000 / 48'000);
    }
    std::chrono::steady_clock::time_point opened_, onset_;
    std::uint64_t next_ = 0;
    std::vector<float> values_;
};

class ToneFromAudio : public platform::AudioSystem {
public:
    explicit ToneFromAudio(std::uint64_t onset) : onset_(onset) {}
    platform::AudioSessions sessions() override { return {std::string("padrão"), {}}; }
    Result<platform::AudioStreamPtr> open_process(std::uint32_t) override {
        return platform::AudioStreamPtr(std::make_unique<ToneFrom>(onset_));
    }
    Result<platform::AudioStreamPtr> open_device(const std::optional<std::string>&, bool) override {
        return make_error("elemento não encontrado (0x80070490)");
    }

private:
    std::uint64_t onset_;
};

// Where a frame stamped `seconds` on a run's own clock lands on the session timeline: the run's offset
// plus the transport stream muxer's constant delay, read from a picture written with the same muxer.
double landing_of_run_time_zero(const std::string& dir, double offset) {
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "color=s=64x64:r=25:d=0.2", "-c:v", "libx264", "-bf", "0"};
    segment_args(argv, 4, dir, "ref", SegmentRun{0, offset, false});
    run_output(argv);
    return ts_start_time(platform::read_file(platform::path_join(dir, "ref000.ts")).bytes).value_or(-1);
}

// The first sound of a run lies on the session timeline where it was captured: the audio start's place
// on the timeline plus the time from the audio start to the sound, whatever the sound encoder's
// priming, also for the session's first run, whose timeline starts with it. A capture thread that a
// busy machine holds between reading the clocks and placing its first stream places it late by the
// hold, once; a placement the code gets wrong (priming, the stream's trail) is wrong in every run, so
// a run off the mark is measured again, twice at most.
TEST(AudioFfmpeg, TheFirstSoundOfARunIsStampedWhereItWasCaptured) {
    // Seconds between where the run's first sound lands and where it was captured.
    const auto measure = [](double offset) -> std::optional<double> {
        test::TempDir tmp;
        test::ScopedAppEnv env;
        const std::string dir = tmp.file("mirevolt-buffer");
        EXPECT_TRUE(platform::create_dirs(dir));
        const double delay = landing_of_run_time_zero(tmp.path(), offset) - offset;
        EXPECT_GT(delay, 0.0);

        AudioCaptureJob job;
        job.stems = {Stem::Game};
        job.game_name = "Meu Jogo";
        job.game_pid = platform::current_pid();
        job.audio_start_filetime = filetime_now();
        const std::uint64_t onset = job.audio_start_filetime + 12'500'000;  // 1.25 s after the audio start
        platform::set_audio_system(std::make_shared<ToneFromAudio>(onset));
        Recording recording;
        recording.clip_seconds = 4;
        recording.audio_chat = recording.audio_mic = recording.audio_other = false;
        test::AudioRun run{"/usr/bin/ffmpeg", recording, dir, offset, 2, {}};
        const auto code = test::run_audio_ffmpeg(job, run);
        platform::set_audio_system(nullptr);
        EXPECT_EQ(code, 0) << test::read_text(platform::path_join(dir, "ffmpeg-audio.log"));
        if (code != 0) return std::nullopt;

        // The end of the silence on the game's track, read with the timestamps as they are.
        platform::ProcessOptions o;
        o.argv = {"/usr/bin/ffmpeg", "-hide_banner", "-nostats", "-copyts", "-i",
                  "concat:" + platform::path_join(dir, "aud000.ts") + "|" + platform::path_join(dir, "aud001.ts"),
                  "-map", "0:a:1", "-af", "silencedetect=n=-40dB:d=0.5", "-f", "null", "-"};
        o.stderr_file = tmp.file("detect.log");
        auto detect = platform::start_process(o);
        EXPECT_TRUE(detect);
        if (!detect) return std::nullopt;
        detect->wait_for(60s);
        const std::string report = test::read_text(tmp.file("detect.log"));
        const auto at = report.find("silence_end: ");
        EXPECT_NE(at, std::string::npos) << report;
        if (at == std::string::npos) return std::nullopt;
        const double heard = std::strtod(report.c_str() + at + 13, nullptr) - delay;
        return heard - (offset + 1.25);
    };
    for (const double offset : {0.0, 0.01, 30.0}) {
        SCOPED_TRACE("the run starts " + std::to_string(offset) + " s into the session");
        std::vector<double> misses;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto off = measure(offset);
            ASSERT_TRUE(off);
            std::printf("first sound stamped %+.2f ms from its capture\n", *off * 1000);
            if (std::abs(*off) <= 0.005) break;
            misses.push_back(*off);
        }
        EXPECT_LT(misses.size(), 3u) << "off the mark in every run: " << ::testing::PrintToString(misses) << " s";
    }
}

}  // namespace
}  // namespace mv
