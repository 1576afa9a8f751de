#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "actions/actions.h"
#include "capture/audio_loop.h"
#include "capture/captured_sources.h"
#include "log.h"
#include "platform/synthetic_audio.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A stream the test feeds packet by packet.
struct Script {
    std::deque<platform::AudioPacket> packets;
    std::deque<std::vector<float>> data;
    bool failing = false;
    int opened = 0;
    int released = 0;

    void push(std::vector<float> values) {
        data.push_back(std::move(values));
        platform::AudioPacket p;
        p.frames = static_cast<std::uint32_t>(data.back().size() / 2);
        packets.push_back(p);
    }
    void push_silent(std::uint32_t frames, bool with_data) {
        data.emplace_back(with_data ? std::vector<float>(frames * 2, 0.7f) : std::vector<float>{});
        platform::AudioPacket p;
        p.frames = frames;
        p.silent = with_data;
        packets.push_back(p);
    }
};

class ScriptedStream : public platform::AudioStream {
public:
    explicit ScriptedStream(std::shared_ptr<Script> s) : s_(std::move(s)) { ++s_->opened; }
    ~ScriptedStream() override { ++s_->released; }
    Result<std::uint32_t> next_packet_frames() override {
        if (s_->failing) return make_error("falhou (0x88890004)");
        return s_->packets.empty() ? 0u : s_->packets.front().frames;
    }
    Result<platform::AudioPacket> read_packet() override {
        platform::AudioPacket p = s_->packets.front();
        current_ = std::move(s_->data.front());
        s_->packets.pop_front();
        s_->data.pop_front();
        p.data = current_.empty() ? nullptr : current_.data();
        return p;
    }
    void release_packet(std::uint32_t) override {}

private:
    std::shared_ptr<Script> s_;
    std::vector<float> current_;
};

struct OpenCall {
    StemsPlan plan;
    bool fallback;
};

// The loop's world: a fake monotonic clock advanced by each sleep, a plan and sources chosen by the
// test, and the pipe as a byte string.
struct Harness {
    Clock::time_point t0 = Clock::time_point{} + 1000h;
    Clock::duration offset{0};
    std::vector<Clock::duration> steps;  // sleep lengths, cycling; 10 ms when empty
    std::size_t step_index = 0;
    int cycles = 0;
    int stop_after = 1;
    std::uint64_t start_filetime = 133'000'000'000'000'000ull;
    Clock::duration late{0};  // how long before the thread the audio started
    AudioSourcePlan plan;
    int plans = 0;
    std::function<void(int cycle)> on_cycle;
    std::function<void(std::string_view bytes)> on_write;  // sees every byte, also past the 40 MB kept
    std::vector<OpenCall> opens;
    // Sources handed out at each opening: (stem, name, device, script).
    struct Spec {
        Stem stem;
        std::optional<std::string> name;
        SourceDevice device;
        std::shared_ptr<Script> script;
        std::optional<platform::SyntheticStreamSpec> synthetic;  // a synthetic stream on the fake clock instead
        std::function<platform::AudioStreamPtr()> make;           // or a stream of the test's own
    };
    std::vector<Spec> specs;
    std::shared_ptr<Script> mic;
    bool mic_unplugged = false;  // opening the microphone fails meanwhile
    int mic_opens = 0;           // attempts to open it
    int left_apartment = 0;
    bool streams_left_open = false;  // some stream was still open when the thread left its apartment
    bool broken = false;
    bool closed = false;
    std::string written;  // the first 40 MB
    std::size_t total_bytes = 0;
    std::size_t largest_write = 0;
    int writes = 0;
    int stall_at_write = 0;       // this write (counted from 1) blocks, as a stopped reader does
    Clock::duration stall{0};
    Clock::duration next_plan_takes{0};  // the next plan keeps the thread this long (a busy machine)
    AudioCaptureJob job;

    Harness() {
        job.stems = {Stem::Game, Stem::Chat, Stem::Mic};
        job.game_name = "Meu Jogo";
        job.game_pid = 100;
        job.audio_stop = std::make_shared<std::atomic<bool>>(false);
    }

    std::shared_ptr<Script> add(Stem stem, std::optional<std::string> name = std::nullopt, SourceDevice device = {}) {
        auto s = std::make_shared<Script>();
        specs.push_back(Spec{stem, std::move(name), std::move(device), s});
        return s;
    }

    Clock::duration elapsed() const { return offset; }

    void run() {
        job.audio_start_filetime = start_filetime - static_cast<std::uint64_t>(
                                                        std::chrono::duration_cast<std::chrono::nanoseconds>(late).count() / 100);
        AudioLoopEnv env;
        env.now = [this] { return t0 + offset; };
        env.sleep = [this](std::chrono::milliseconds) {
            offset += steps.empty() ? Clock::duration(10ms) : steps[step_index++ % steps.size()];
            ++cycles;
            if (on_cycle) on_cycle(cycles);
            if (cycles >= stop_after) job.audio_stop->store(true);
        };
        env.filetime_now = [this] {
            return start_filetime +
                   static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(offset).count() / 100);
        };
        env.enter_thread = [] {};
        env.leave_thread = [this] {
            ++left_apartment;
            for (const Spec& s : specs) streams_left_open |= s.script && s.script->opened != s.script->released;
            streams_left_open |= mic && mic->opened != mic->released;
        };
        env.plan = [this](const AudioCaptureJob&) {
            ++plans;
            offset += std::exchange(next_plan_takes, Clock::duration(0));
            return plan;
        };
        env.open_sources = [this](const AudioCaptureJob&, const StemsPlan& p, bool fallback) {
            opens.push_back(OpenCall{p, fallback});
            std::vector<AudioSource> list;
            for (const Spec& s : specs) {
                AudioSource a;
                a.stem = s.stem;
                a.name = s.name;
                a.device = s.device;
                if (s.make) {
                    a.stream = s.make();
                } else if (s.synthetic) {
                    platform::SyntheticWorld world;
                    world.clock = [this] { return t0 + offset; };
                    platform::SyntheticSource source;
                    source.spec = *s.synthetic;
                    world.sources = {source};
                    a.stream = std::move(*platform::SyntheticAudio(world).open_process(1));
                } else {
                    a.stream = std::make_unique<ScriptedStream>(s.script);
                }
                list.push_back(std::move(a));
            }
            return list;
        };
        env.open_mic = [this]() -> Result<platform::AudioStreamPtr> {
            ++mic_opens;
            if (!mic || mic_unplugged) return make_error("nenhum dispositivo (0x80070490)");
            return platform::AudioStreamPtr(std::make_unique<ScriptedStream>(mic));
        };
        env.write = [this](std::string_view bytes) {
            ++writes;
            if (writes == stall_at_write) offset += stall;
            if (broken) return false;
            if (written.size() < 40'000'000) written.append(bytes);
            if (on_write) on_write(bytes);
            total_bytes += bytes.size();
            largest_write = std::max(largest_write, bytes.size());
            return true;
        };
        env.close_pipe = [this] { closed = true; };
        run_audio_loop(job, env);
    }

    std::size_t frames() const { return total_bytes / 32; }
    float sample(std::size_t frame, int channel) const {
        if ((frame + 1) * 32 > written.size()) throw std::out_of_range("frame not kept");
        float v;
        std::memcpy(&v, written.data() + frame * 32 + static_cast<std::size_t>(channel) * 4, 4);
        return v;
    }
};

std::uint64_t expected_frames(Clock::duration t) {
    const auto frames = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t).count()) *
                        48 / 1'000'000;
    return frames > 2880 ? frames - 2880 : 0;
}

TEST(AudioLoop, OutputLengthFollowsTheClockWhateverTheCycles) {
    struct Case {
        const char* name;
        std::vector<Clock::duration> steps;
        Clock::duration late;
        int cycles;
    };
    const Case cases[] = {
        {"regular 10 ms cycles", {10ms}, 0s, 300},
        {"odd sleeps never add up rounding", {Clock::duration(10'333'333ns), 7ms, Clock::duration(13'000'017ns)}, 0s, 400},
        {"a stalled cycle is caught up at once", {10ms, 10ms, 1700ms, 10ms}, 0s, 12},
        {"a thread started 3 s late writes those seconds first", {10ms}, 3s, 5},
        {"ten minutes behind, caught up in one cycle", {10ms}, 600s, 2},
        {"the first 60 ms give nothing", {Clock::duration(20ms)}, 0s, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.job.stems = {Stem::Game};
        h.steps = c.steps;
        h.late = c.late;
        h.stop_after = c.cycles;
        std::vector<std::pair<Clock::duration, std::size_t>> seen;
        h.on_cycle = [&](int) { seen.emplace_back(h.offset, h.frames()); };
        h.run();
        // After each cycle's write the total is exactly what the clock says, 60 ms behind.
        for (std::size_t i = 1; i < seen.size(); ++i)
            ASSERT_EQ(seen[i].second, expected_frames(seen[i - 1].first + c.late)) << "cycle " << i;
        EXPECT_EQ(h.frames(), expected_frames(h.offset + c.late));
        EXPECT_EQ(h.total_bytes % 32, 0u);
        EXPECT_LE(h.largest_write, 48'000u * 32);  // in slices of a second at most
        EXPECT_TRUE(h.closed);
    }
}

// Sources on their own clocks neither stretch nor shorten the stream: a fast one is trimmed, a slow
// one padded with silence, and the output stays on the monotonic clock.
TEST(AudioLoop, DriftingSourcesStayOnTheClock) {
    Harness h;
    h.job.stems = {Stem::Game, Stem::Chat};
    platform::SyntheticStreamSpec fast, slow;
    fast.drift_ppm = 20'000;
    fast.tone_hz = 0;
    fast.amplitude = 0.5f;
    fast.jitter = 30ms;
    slow.drift_ppm = -20'000;
    slow.tone_hz = 0;
    slow.amplitude = 0.25f;
    h.specs.push_back({Stem::Game, "Meu Jogo", {}, nullptr, fast});
    h.specs.push_back({Stem::Chat, "Discord", {}, nullptr, slow});
    h.stop_after = 2000;  // 20 s
    h.run();
    EXPECT_EQ(h.frames(), expected_frames(20s));
    std::size_t game_gaps = 0, chat_gaps = 0;
    for (std::size_t f = 48'000; f < h.frames(); ++f) {
        game_gaps += h.sample(f, 0) != 0.5f;
        chat_gaps += h.sample(f, 2) != 0.25f;
    }
    // The slow source leaves about 2 % of the frames silent; the fast one, trimmed, leaves hardly any.
    EXPECT_LT(game_gaps, h.frames() / 200);
    EXPECT_GT(chat_gaps, h.frames() / 100);
    EXPECT_LT(chat_gaps, h.frames() / 25);
}

// A device on a clock of its own, `ppm` fast (or slow) against the monotonic one: its frame n is captured
// at n / (48,000 x (1 + ppm / 10^6)) seconds after it opened and delivered in 10 ms packets, each when
// its last frame is captured and up to `jitter` later still (in order). The left channel carries a
// 440 Hz tone, the right one n / 2^25, which tells which frame of the device stands at each place of
// the stream.
class DriftingStream : public platform::AudioStream {
public:
    DriftingStream(std::function<Clock::time_point()> clock, double ppm, Clock::duration jitter)
        : clock_(std::move(clock)), opened_(clock_()), rate_(48'000.0 * (1.0 + ppm * 1e-6)), jitter_(jitter) {}
    Result<std::uint32_t> next_packet_frames() override { return clock_() >= due() ? 480u : 0u; }
    Result<platform::AudioPacket> read_packet() override {
        values_.resize(960);
        for (std::size_t i = 0; i < 480; ++i) {
            const double n = static_cast<double>(next_ + i);
            values_[2 * i] = static_cast<float>(0.3 * std::sin(2.0 * 3.14159265358979323846 * 440.0 * n / 48'000.0));
            values_[2 * i + 1] = static_cast<float>(n / kMarkScale);
        }
        next_ += 480;
        seed_ = seed_ * 1664525u + 1013904223u;
        const Clock::duration late(jitter_.count() ? (seed_ >> 8) % jitter_.count() : 0);
        late_ = std::max(late_ - Clock::duration(10ms), late);
        platform::AudioPacket p;
        p.frames = 480;
        p.data = values_.data();
        return p;
    }
    void release_packet(std::uint32_t) override {}
    static constexpr double kMarkScale = 33'554'432.0;  // 2^25 frames: 11 minutes

private:
    Clock::time_point due() const {
        const std::chrono::duration<double> captured((next_ + 480) / rate_);
        return opened_ + std::chrono::duration_cast<Clock::duration>(captured) + late_;
    }
    std::function<Clock::time_point()> clock_;
    Clock::time_point opened_;
    double rate_;
    Clock::duration jitter_;
    Clock::duration late_{0};
    std::uint64_t next_ = 0;
    std::uint32_t seed_ = 12345;
    std::vector<float> values_;
};

// A device whose clock runs fast or slow is followed continuously over a long session: each piece of its
// sound stays within 20 ms of where it was captured, and its tone runs on without a break (no tens of
// milliseconds cut at once, no silence put in).
TEST(AudioLoop, ASourceOnAFastOrSlowClockStaysInStepForTenMinutes) {
    struct Case {
        const char* name;
        double ppm;
        Clock::duration jitter;
    };
    const Case cases[] = {
        {"200 ppm fast", 200, 0ms},
        {"200 ppm fast, packets up to 5 ms late", 200, 5ms},
        {"200 ppm slow, packets up to 5 ms late", -200, 5ms},
        {"0.1 % fast", 1000, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.job.stems = {Stem::Game};
        h.specs.push_back({Stem::Game, "Meu Jogo", {}, nullptr, std::nullopt, [&h, &c] {
                               return platform::AudioStreamPtr(
                                   std::make_unique<DriftingStream>([&h] { return h.t0 + h.offset; }, c.ppm, c.jitter));
                           }});
        const double device_rate = 48'000.0 * (1.0 + c.ppm * 1e-6);
        const double w = 2.0 * 3.14159265358979323846 * 440.0 / 48'000.0;
        std::uint64_t k = 0;  // the stream's frame
        double worst_lag = 0, worst_break = 0, previous_mark = -1, tone_break = -1;
        float tone[3] = {};
        std::vector<std::pair<double, double>> lag_at;  // session seconds, lag in ms
        h.on_write = [&](std::string_view bytes) {
            for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32, ++k) {
                float left, mark;
                std::memcpy(&left, bytes.data() + at, 4);
                std::memcpy(&mark, bytes.data() + at + 4, 4);
                if (k < 4'800) continue;  // the first 100 ms: the device's first packets on their way
                // The frame stands for the instant k / 48,000 s; the device captured it at n / its rate.
                const double lag = static_cast<double>(k) / 48'000.0 - mark * DriftingStream::kMarkScale / device_rate;
                worst_lag = std::max(worst_lag, std::abs(lag));
                if (k % 48'000 == 0) lag_at.emplace_back(static_cast<double>(k) / 48'000.0, lag * 1000.0);
                // Every millisecond the device's frames move on by 48 (within the marks' resolution near 2^25).
                if (k % 48 == 0) {
                    if (previous_mark >= 0) {
                        const double moved = (mark - previous_mark) * DriftingStream::kMarkScale;
                        worst_break = std::max(worst_break, std::abs(moved - 48.0));
                    }
                    previous_mark = mark;
                }
                // A tone with a piece cut out, or silence put in, leaves the sine's recurrence; a single
                // sample more or less barely does.
                tone[0] = tone[1];
                tone[1] = tone[2];
                tone[2] = left;
                if (k >= 4'802) {
                    const double residual = tone[2] - 2.0 * std::cos(w) * tone[1] + tone[0];
                    if (std::abs(residual) >= 0.05 && tone_break < 0) tone_break = static_cast<double>(k) / 48'000.0;
                }
            }
        };
        h.stop_after = 60'000;  // ten minutes of 10 ms cycles
        h.run();
        EXPECT_EQ(h.frames(), expected_frames(600s));
        EXPECT_LT(worst_lag, 0.020);
        EXPECT_LE(worst_break, 3.0) << "frames cut or repeated at once";
        EXPECT_LT(tone_break, 0) << "a break in the tone at " << tone_break << " s";
        std::printf("%s: worst lag %.2f ms;", c.name, worst_lag * 1000);
        for (const auto& [at, lag] : lag_at)
            if (at == 5 || at == 200 || at == 458 || at == 599) std::printf(" %.2f ms at %.0f s;", lag, at);
        std::printf("\n");
    }
}

TEST(AudioLoop, MixingClampsSumsGainsAndZeroesWhatIsNotANumber) {
    Harness h;
    h.job.stems = {Stem::Game, Stem::Chat, Stem::Other, Stem::Mic};
    auto game1 = h.add(Stem::Game, "Meu Jogo");
    auto game2 = h.add(Stem::Game, "Outro");
    auto chat = h.add(Stem::Chat, "Discord");
    auto other = h.add(Stem::Other, "Chrome");
    h.mic = std::make_shared<Script>();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Frame 0: game sums past 1 (clamped), chat negative past -1, other NaN; frame 1: game only from one
    // source (the other's queue is empty), a silent packet on chat, a packet without data on other.
    game1->push({0.7f, 0.2f, 0.25f, -0.5f});
    game2->push({0.6f, 0.1f});
    chat->push({-0.9f, -0.3f});
    chat->push_silent(1, true);
    other->push({nan, 0.5f});
    other->push_silent(1, false);
    h.mic->push({0.4f, -0.4f, 0.4f, -0.4f});
    MIC_ENABLED = false;
    h.steps = {70ms};  // the first cycle already owes 480 frames
    h.on_cycle = [&](int cycle) {
        if (cycle != 2) return;
        MIC_ENABLED = true;
        h.mic->push({0.3f, 0.2f});
    };
    h.stop_after = 3;
    h.run();
    MIC_ENABLED = true;
    ASSERT_GE(h.frames(), 481u);
    const float frame0[8] = {1.0f, 0.3f, -0.9f - 0.0f, -0.3f, 0.0f, 0.5f, 0.0f, 0.0f};
    const float frame1[8] = {0.25f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int ch = 0; ch < 8; ++ch) {
        EXPECT_FLOAT_EQ(h.sample(0, ch), frame0[ch]) << "channel " << ch;
        EXPECT_FLOAT_EQ(h.sample(1, ch), frame1[ch]) << "channel " << ch;
    }
    EXPECT_FLOAT_EQ(h.sample(2, 0), 0.0f);
    // The microphone's queue was consumed while it was off: switched on, it resumes without a backlog,
    // its new packet where it belongs, ending at the moment it arrived (140 ms), silence before it.
    const std::size_t arrived = 140 * 48 - 1;
    EXPECT_FLOAT_EQ(h.sample(arrived, 6), 0.3f);
    EXPECT_FLOAT_EQ(h.sample(arrived, 7), 0.2f);
    for (std::size_t f = 2; f < arrived; ++f) ASSERT_EQ(h.sample(f, 6), 0.0f) << f;
}

// A queue is measured against what is due: only what lies more than 150 ms beyond the frames about to
// be written is dropped, down to 60 ms beyond them.
TEST(AudioLoop, OverfullQueuesKeepTheirNewestSixtyMillisecondsBeyondWhatIsDue) {
    struct Case {
        Clock::duration first_cycle;
        std::size_t values;
        float front;  // the first value mixed afterwards
    };
    // 100 ms into the stream 1,920 frames (3,840 values) are due.
    const Case cases[] = {
        {10ms, 14'402, 8'642.0f}, {10ms, 14'400, 0.0f}, {10ms, 200, 0.0f},
        {100ms, 3'840 + 14'402, 8'642.0f}, {100ms, 3'840 + 14'400, 0.0f}, {100ms, 3'840 + 14'403, 8'642.0f},
    };
    for (const Case& c : cases) {
        Harness h;
        h.job.stems = {Stem::Game};
        auto game = h.add(Stem::Game, "Meu Jogo");
        std::vector<float> ramp(c.values);
        for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) * 1e-5f;
        game->push(ramp);
        h.steps = {c.first_cycle, 60ms};
        h.stop_after = 2;
        h.run();
        ASSERT_GT(h.frames(), 0u);
        EXPECT_FLOAT_EQ(h.sample(0, 0), c.front * 1e-5f) << c.values;
        EXPECT_FLOAT_EQ(h.sample(0, 1), (c.front + 1.0f) * 1e-5f) << c.values;
    }
}

// A stream on the fake clock whose frame n carries n / 2^20 on both channels, delivered in 10 ms
// packets as its time passes, except in the stream seconds [gap_from, gap_to).
class CountingStream : public platform::AudioStream {
public:
    CountingStream(std::function<Clock::time_point()> clock, double gap_from, double gap_to)
        : clock_(std::move(clock)), opened_(clock_()), gap_from_(gap_from), gap_to_(gap_to) {}
    Result<std::uint32_t> next_packet_frames() override {
        for (;;) {
            const auto due = opened_ + std::chrono::microseconds((next_ + 480) * 1'000'000 / 48'000);
            if (due > clock_()) return 0u;
            const double at = static_cast<double>(next_) / 48'000.0;
            if (at >= gap_from_ && at < gap_to_) {
                next_ += 480;
                continue;
            }
            return 480u;
        }
    }
    Result<platform::AudioPacket> read_packet() override {
        values_.resize(960);
        for (std::size_t i = 0; i < 480; ++i) values_[2 * i] = values_[2 * i + 1] = static_cast<float>(next_ + i) / 1048576.0f;
        next_ += 480;
        platform::AudioPacket p;
        p.frames = 480;
        p.data = values_.data();
        return p;
    }
    void release_packet(std::uint32_t) override {}

private:
    std::function<Clock::time_point()> clock_;
    Clock::time_point opened_;
    std::uint64_t next_ = 0;
    double gap_from_, gap_to_;
    std::vector<float> values_;
};

// The writer falling behind (a late cycle, a pipe that blocks because its reader stopped, a thread that
// loses the processor between reading its sources and mixing them) loses no sound and moves none:
// everything the source delivered reaches the pipe, in order, and silence stands only where the source
// delivered nothing; the stream keeps its length on the clock throughout.
TEST(AudioLoop, SoundDeliveredWhileTheWriterStallsReachesThePipeWhole) {
    struct Case {
        const char* name;
        Clock::duration late_cycle;  // one cycle, at 2 s, sleeps this long
        Clock::duration blocked;     // one write, at 2 s, blocks this long
        Clock::duration held;        // the plan at 3 s, between reading the source and writing, takes this long
        double gap_from, gap_to;     // the source delivers nothing then (stream seconds)
        std::size_t gap_frames;      // frames the source never delivered
        Clock::duration slow_read{0};  // the source's reading at 3 s, while the cycle reads it
    };
    const Case cases[] = {
        {"a cycle 0.3 s late", 300ms, 0s, 0s, 0, 0, 0},
        {"a cycle 1 s late", 1s, 0s, 0s, 0, 0, 0},
        {"a write blocked 0.3 s", 0s, 300ms, 0s, 0, 0, 0},
        {"a write blocked 1 s", 0s, 1s, 0s, 0, 0, 0},
        // The sound captured meanwhile is not yet in the queue: it is due only at the next cycle.
        {"the thread held 125 ms after reading its source", 0s, 0s, 125ms, 0, 0, 0},
        {"the thread held 1 s after reading its source", 0s, 0s, 1s, 0, 0, 0},
        {"a source that delivers nothing for 0.3 s", 0s, 0s, 0s, 2.0, 2.3, 14'400},
        {"both at once", 0s, 1s, 0s, 2.0, 2.3, 14'400},
        // Sound delivered during a slow reading is no excess of a fast source.
        {"0.3 s lost while reading the sources", 0s, 0s, 0s, 0, 0, 0, 300ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.job.stems = {Stem::Game};
        h.specs.push_back({Stem::Game, "Meu Jogo", {}, nullptr, std::nullopt, [&h, &c] {
                               return platform::AudioStreamPtr(std::make_unique<CountingStream>(
                                   [&h] { return h.t0 + h.offset; }, c.gap_from, c.gap_to));
                           }});
        h.on_cycle = [&](int cycle) {
            if (cycle == 199) h.offset += c.late_cycle;
            if (cycle == 200 && c.blocked > 0s) {
                h.stall_at_write = h.writes + 1;
                h.stall = c.blocked;
            }
            if (cycle == 200) h.next_plan_takes = c.held;
        };
        if (c.slow_read > 0s) {
            h.specs.back().make = [&h, &c] {
                // The reading at 3 s takes the processor away from the thread for a while.
                struct SlowAt3s : CountingStream {
                    using CountingStream::CountingStream;
                    Harness* h = nullptr;
                    Clock::duration slow{};
                    bool done = false;
                    Result<std::uint32_t> next_packet_frames() override {
                        if (!done && h->offset >= 3s) {
                            done = true;
                            h->offset += slow;
                        }
                        return CountingStream::next_packet_frames();
                    }
                };
                auto stream = std::make_unique<SlowAt3s>([&h] { return h.t0 + h.offset; }, c.gap_from, c.gap_to);
                stream->h = &h;
                stream->slow = c.slow_read;
                return platform::AudioStreamPtr(std::move(stream));
            };
        }
        h.stop_after = 500;
        h.run();
        EXPECT_EQ(h.frames(), expected_frames(h.offset)) << "the stream left the clock";

        std::size_t first = 0;
        while (first < h.frames() && h.sample(first, 0) == 0.0f) ++first;
        ASSERT_LT(first, 48'000u) << "no sound at all";
        std::size_t silent = 0, jumps = 0;
        float last = h.sample(first, 0);
        for (std::size_t f = first + 1; f < h.frames(); ++f) {
            const float v = h.sample(f, 0);
            ASSERT_EQ(h.sample(f, 1), v);
            if (v == 0.0f) {
                ++silent;
                continue;
            }
            if (v != last + 1.0f / 1048576.0f) ++jumps;
            last = v;
        }
        // Silence stands exactly for the frames the source never delivered, and only those are missing
        // from the sequence.
        EXPECT_EQ(silent, c.gap_frames);
        EXPECT_EQ(jumps, c.gap_frames > 0 ? 1u : 0u);
    }
}

// A source on the clock whose packets come late by a delay that changes with each second of its
// sound (1 ms packets, read every millisecond), so that its lead stands where the test puts it.
class LateByTheSecondStream : public platform::AudioStream {
public:
    LateByTheSecondStream(std::function<Clock::time_point()> clock, std::vector<int> delay_ms)
        : clock_(std::move(clock)), opened_(clock_()), delay_ms_(std::move(delay_ms)) {}
    Result<std::uint32_t> next_packet_frames() override {
        const std::size_t second = static_cast<std::size_t>(next_ / 48'000);
        const int delay = delay_ms_[std::min(second, delay_ms_.size() - 1)];
        const auto due = opened_ + std::chrono::microseconds((next_ + 48) * 1'000'000 / 48'000) +
                         std::chrono::milliseconds(delay);
        return due > clock_() ? 0u : 48u;
    }
    Result<platform::AudioPacket> read_packet() override {
        values_.resize(96);
        for (std::size_t i = 0; i < 48; ++i) values_[2 * i] = values_[2 * i + 1] = static_cast<float>(next_ + i) / 1048576.0f;
        next_ += 48;
        platform::AudioPacket p;
        p.frames = 48;
        p.data = values_.data();
        return p;
    }
    void release_packet(std::uint32_t) override {}

private:
    std::function<Clock::time_point()> clock_;
    Clock::time_point opened_;
    std::vector<int> delay_ms_;
    std::uint64_t next_ = 0;
    std::vector<float> values_;
};

// A source is read faster or slower only when its lead stands on one side of where it was placed for
// three seconds in a row; a lead that swings to either side, or stands apart for two seconds only, is
// sound that came early or late, and the source's frames reach the pipe one by one, none interpolated.
TEST(AudioLoop, OnlyALeadThatLastsChangesHowFastASourceIsRead) {
    struct Case {
        const char* name;
        std::vector<int> delay_ms;  // each second of the source's sound comes this late (the last one lasts)
        bool followed;
    };
    const Case cases[] = {
        {"the lead swings +2 ms, -2 ms, each second", {2, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 2}, false},
        {"the lead stands 2 ms ahead for two seconds", {2, 0, 0, 2}, false},
        {"the lead stands 2 ms ahead for good", {2, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.job.stems = {Stem::Game};
        h.steps = {1ms};
        h.specs.push_back({Stem::Game, "Meu Jogo", {}, nullptr, std::nullopt, [&h, &c] {
                               return platform::AudioStreamPtr(
                                   std::make_unique<LateByTheSecondStream>([&h] { return h.t0 + h.offset; }, c.delay_ms));
                           }});
        h.stop_after = 16'000;  // 16 s
        h.run();
        std::size_t first = 0;
        while (first < h.frames() && h.sample(first, 0) == 0.0f) ++first;
        ASSERT_LT(first, 48'000u) << "no sound at all";
        std::size_t apart = 0;
        for (std::size_t f = first + 1; f < h.frames(); ++f)
            apart += h.sample(f, 0) != h.sample(f - 1, 0) + 1.0f / 1048576.0f;
        EXPECT_EQ(apart > 0, c.followed) << apart << " frames not one after the other";
    }
}

TEST(AudioLoop, HeardSourcesAreRecordedPerStem) {
    CAPTURED_SOURCES.clear();
    Harness h;
    h.job.stems = {Stem::Game, Stem::Chat, Stem::Mic};
    h.plan.active_apps[std::string("headset")] = {"Discord", "Teams"};
    h.plan.active_apps[std::nullopt] = {"Chrome"};
    auto loud = h.add(Stem::Game, "Meu Jogo");
    auto edge = h.add(Stem::Game, "Quieto");
    auto headset = h.add(Stem::Chat, std::nullopt, SourceDevice{SourceDevice::Kind::Endpoint, "headset"});
    auto unknown = h.add(Stem::Chat, std::nullopt, SourceDevice{SourceDevice::Kind::Endpoint, "outro"});
    h.mic = std::make_shared<Script>();
    loud->push({0.0031f, 0.0f});
    edge->push({0.003f, -0.003f});
    headset->push({0.0f, -0.5f});
    unknown->push({0.9f, 0.9f});
    h.mic->push({0.9f, 0.9f});
    h.stop_after = 26;  // one bookkeeping at 250 ms
    h.run();
    std::vector<std::pair<Stem, std::string>> got;
    for (const CapturedSource& s : CAPTURED_SOURCES.list) got.emplace_back(s.stem, s.name);
    const std::vector<std::pair<Stem, std::string>> expected = {
        {Stem::Game, "Meu Jogo"}, {Stem::Chat, "Discord"}, {Stem::Chat, "Teams"}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(CAPTURED_SOURCES.list[0].last_heard, h.start_filetime + 2'500'000u);
    EXPECT_EQ(CAPTURED_SOURCES.names_heard_since(Stem::Chat, h.start_filetime + 2'500'001u), std::vector<std::string>{});
    CAPTURED_SOURCES.clear();
}

TEST(AudioLoop, SilentGameFallsBackToTheWholeDeviceAfterEightSeconds) {
    struct Case {
        const char* name;
        bool game_active;
        bool game_endpoint;
        Clock::duration tiny_sound_at;  // 0: never
        int cycles;
        bool fires;
    };
    const Case cases[] = {
        {"eight seconds exactly are not enough", true, false, 0s, 824, false},
        {"just over eight seconds", true, false, 0s, 826, true},
        {"the game has no active session", false, false, 0s, 1000, false},
        {"the plan gives the game an endpoint", true, true, 0s, 1000, false},
        {"a tiny sound restarts the count", true, false, 4s, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedAppEnv env;
        Harness h;
        h.job.stems = {Stem::Game};
        h.plan.game_active = c.game_active;
        if (c.game_endpoint) h.plan.stems.endpoints[0] = "headset";
        auto game = h.add(Stem::Game, "Meu Jogo");
        h.steps = {Clock::duration(10ms)};
        h.on_cycle = [&](int) {
            game->push_silent(480, false);
            if (c.tiny_sound_at > 0s && h.offset == c.tiny_sound_at) game->push({1e-6f, 0.0f});
        };
        h.stop_after = c.cycles;
        h.run();
        // The first bookkeeping comes at 250 ms and counts from the start; 8 s pass at 8.25 s.
        const bool fired = h.opens.size() > 1;
        EXPECT_EQ(fired, c.fires);
        EXPECT_EQ(test::log_has("áudio: Meu Jogo não libera o som por processo (anti-cheat); a faixa do jogo passa a "
                                "gravar o dispositivo inteiro"),
                  c.fires);
        if (fired) {
            EXPECT_EQ(h.opens.size(), 2u);
            EXPECT_TRUE(h.opens[1].fallback);
        }
    }
}

TEST(AudioLoop, ReplanningReopensOnlyWhenThePlanChangesOrASourceFails) {
    struct Case {
        const char* name;
        bool change_plan_at_5s;
        bool fail_game;
        bool fail_mic;
        int opens;      // openings of the stem sources in 10 s
        int mic_opens;  // openings of the microphone in 10 s
    };
    const Case cases[] = {
        {"the same plan keeps every source", false, false, false, 1, 1},
        {"a changed process list reopens", true, false, false, 2, 1},
        // Failing from the start: the first reopening after more than 1 s, then each a little over 1 s later.
        {"a failing source reopens a little more than once a second", false, true, false, 10, 1},
        // Dropped at its first read, then opened again on its own every 3 s: at 3, 6 and 9 s.
        {"a failing microphone is dropped and retried alone; the others stay open", false, false, true, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.plan.stems.entries[0] = {{100, "game.exe"}};
        auto game = h.add(Stem::Game, "Meu Jogo");
        game->failing = c.fail_game;
        h.mic = std::make_shared<Script>();
        h.mic->failing = c.fail_mic;
        h.on_cycle = [&](int cycle) {
            if (c.change_plan_at_5s && cycle == 500) h.plan.stems.entries[0].push_back({101, "helper.exe"});
            h.mic->push({0.1f, 0.1f});
        };
        h.stop_after = 1000;
        h.run();
        EXPECT_EQ(static_cast<int>(h.opens.size()), c.opens);
        EXPECT_GE(h.plans, 4);  // a plan at least every 3 s
        // A working microphone was opened once and kept across reopenings.
        EXPECT_EQ(h.mic_opens, c.mic_opens);
        EXPECT_EQ(h.mic->released, c.mic_opens);
        EXPECT_EQ(game->released, c.opens);
        // The thread leaves its apartment once, after its last stream is released.
        EXPECT_EQ(h.left_apartment, 1);
        EXPECT_FALSE(h.streams_left_open);
        if (c.change_plan_at_5s) {
            EXPECT_EQ(h.opens[1].plan.entries[0].size(), 2u);
        }
    }
}

// A microphone unplugged at 2 s fails every read: it leaves the list and is tried again every 3 s on its
// own (at 5 s still missing, at 8 s back), while the game and chat sources play on without a gap and
// the plan keeps its own pace.
TEST(AudioLoop, AnUnpluggedMicrophoneIsRetriedAloneWhileTheOtherSourcesStayOpen) {
    test::ScopedAppEnv env;
    Harness h;
    h.plan.stems.entries[0] = {{100, "game.exe"}};
    h.plan.stems.entries[1] = {{200, "discord.exe"}};
    auto game = h.add(Stem::Game, "Meu Jogo");
    auto chat = h.add(Stem::Chat, "Discord");
    h.mic = std::make_shared<Script>();
    h.on_cycle = [&](int cycle) {
        if (cycle == 200) h.mic->failing = h.mic_unplugged = true;
        if (cycle == 700) h.mic->failing = h.mic_unplugged = false;
        game->push(std::vector<float>(960, 0.2f));
        chat->push(std::vector<float>(960, 0.3f));
        if (!h.mic_unplugged) h.mic->push(std::vector<float>(960, 0.1f));
    };
    h.stop_after = 1000;
    h.run();

    EXPECT_EQ(h.opens.size(), 1u) << "the stem sources were reopened";
    EXPECT_EQ(game->opened, 1);
    EXPECT_EQ(chat->opened, 1);
    EXPECT_LE(h.plans, 4) << "the failing microphone brought plans forward";
    EXPECT_EQ(h.mic_opens, 3);
    EXPECT_EQ(h.mic->opened, 2);
    EXPECT_EQ(h.mic->released, 2);

    for (std::size_t frame = 0; frame + 1 < h.frames(); frame += 997) {
        ASSERT_FLOAT_EQ(h.sample(frame, 0), 0.2f) << "game, frame " << frame;
        ASSERT_FLOAT_EQ(h.sample(frame, 2), 0.3f) << "chat, frame " << frame;
    }
    EXPECT_FLOAT_EQ(h.sample(48'000, 6), 0.1f);   // 1 s: plugged in
    EXPECT_FLOAT_EQ(h.sample(240'000, 6), 0.0f);  // 5 s: missing
    EXPECT_FLOAT_EQ(h.sample(432'000, 6), 0.1f);  // 9 s: back
    EXPECT_TRUE(test::log_has("microfone: falhou (0x88890004)"));
    EXPECT_TRUE(test::log_has("microfone reaberto"));
    const std::string log = test::read_text(log_path());
    EXPECT_EQ(log.find("microfone:"), log.rfind("microfone:")) << "one line for the failure, not one per attempt";
}

TEST(AudioLoop, BrokenPipeOrStopEndsTheThreadQuietly) {
    test::ScopedAppEnv env;
    Harness broken;
    broken.broken = true;
    broken.stop_after = 100;
    broken.run();
    EXPECT_EQ(broken.writes, 1);
    EXPECT_TRUE(broken.closed);
    EXPECT_EQ(broken.left_apartment, 1);
    EXPECT_EQ(broken.mic, nullptr);
    EXPECT_TRUE(test::log_has("microfone: nenhum dispositivo (0x80070490)"));
    EXPECT_FALSE(test::log_has("áudio: "));

    // A stop set during a cycle lets that cycle write, then ends at the next one's start.
    Harness stopped;
    stopped.steps = {100ms};
    stopped.stop_after = 1;
    stopped.run();
    EXPECT_EQ(stopped.cycles, 1);
    EXPECT_EQ(stopped.frames(), expected_frames(100ms));
}

}  // namespace
}  // namespace mv
