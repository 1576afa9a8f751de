// The capture-audio thread on a real pipe whose reader stops for a second, as an FFmpeg does while its
// disk flushes or the machine is busy. The stand-in streams keep their sound for 200 ms only, as a
// Core Audio stream keeps it for the length of its buffer and then drops it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/audio_capture.h"
#include "capture/audio_loop.h"
#include "log.h"
#include "platform/audio_capture.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kKept = 9'600;  // frames a stream keeps for its reader: 200 ms

// Captures 48,000 frames a second from its opening, frame n carrying n / 2^20 on both channels; what its
// reader leaves for more than 200 ms is dropped, and the next packet says so. `hold` keeps the reading
// thread away for a while once, 2 s in, as a thread that loses the processor.
class ShortBufferStream : public platform::AudioStream {
public:
    explicit ShortBufferStream(Clock::duration hold) : opened_(Clock::now()), hold_(hold) {}
    Result<std::uint32_t> next_packet_frames() override {
        if (hold_ > 0s && Clock::now() - opened_ > 2s)
            std::this_thread::sleep_for(std::exchange(hold_, Clock::duration(0)));
        const std::uint64_t captured = captured_now();
        if (captured > next_ + kKept) {
            next_ = (captured - kKept + 479) / 480 * 480;
            dropped_ = true;
        }
        return captured >= next_ + 480 ? 480u : 0u;
    }
    Result<platform::AudioPacket> read_packet() override {
        values_.resize(960);
        for (std::uint64_t i = 0; i < 480; ++i)
            values_[2 * i] = values_[2 * i + 1] = static_cast<float>(next_ + i) / 1048576.0f;
        next_ += 480;
        platform::AudioPacket p;
        p.frames = 480;
        p.data = values_.data();
        p.discontinuity = std::exchange(dropped_, false);
        return p;
    }
    void release_packet(std::uint32_t) override {}

private:
    std::uint64_t captured_now() const {
        const auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - opened_);
        return static_cast<std::uint64_t>(since.count()) * 48 / 1000;
    }
    Clock::time_point opened_;
    Clock::duration hold_;
    std::uint64_t next_ = 0;
    bool dropped_ = false;
    std::vector<float> values_;
};

class ShortBufferAudio : public platform::AudioSystem {
public:
    explicit ShortBufferAudio(Clock::duration hold) : hold_(hold) {}
    platform::AudioSessions sessions() override { return {std::string("padrão"), {}}; }
    Result<platform::AudioStreamPtr> open_process(std::uint32_t) override {
        return platform::AudioStreamPtr(std::make_unique<ShortBufferStream>(hold_));
    }
    Result<platform::AudioStreamPtr> open_device(const std::optional<std::string>&, bool) override {
        return make_error("elemento não encontrado (0x80070490)");
    }

private:
    Clock::duration hold_;
};

// The capture-audio thread for the game's stem, writing to a reader that stops once for `stop` after
// the first second of the stream has reached it and keeps what it reads in `received`; the job handed
// to the thread, or nothing when the reader or the thread could not start.
std::optional<AudioCaptureJob> capture_into_stalling_reader(Clock::duration stop, const std::string& received) {
    platform::ProcessOptions o;
    const auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(stop).count();
    o.argv = {test::built_program("mirevolt_test_child"), "stall-stdin", std::to_string(48'000 * 32),
              std::to_string(stop_ms), received};
    o.stdin_pipe = true;
    auto reader = platform::start_process(o);
    if (!reader) return std::nullopt;
    AudioCaptureJob job;
    job.stems = {Stem::Game};
    job.game_name = "Meu Jogo";
    job.game_pid = platform::current_pid();
    job.audio_stop = std::make_shared<std::atomic<bool>>(false);
    job.fell_behind = std::make_shared<std::atomic<bool>>(false);
    job.pipe = std::make_shared<platform::Process>(std::move(*reader));
    job.audio_start_filetime = filetime_now();
    if (!platform::spawn_thread("capture-audio", 0, [job] { capture_audio_thread(job); })) return std::nullopt;
    return job;
}

TEST(AudioPipe, SoundSurvivesAReaderThatStopsForASecond) {
    struct Case {
        const char* name;
        Clock::duration reader_stops;  // once the first second of the stream has reached it
        Clock::duration thread_held;   // the capture thread itself, 2 s in
        bool lost;                     // some of the game's sound is missing
        Clock::duration run = 4s;      // how long the capture runs
    };
    const Case cases[] = {
        {"the pipe's reader stops for a second", 1s, 0s, false},
        // Sound the thread itself was too late to read is lost; the system's report reaches the log.
        {"the capture thread is held 0.4 s", 0s, 400ms, true},
        // More sound than the writer ever holds back at once has gone through it: it keeps flowing.
        {"a capture longer than the pipe's backlog", 0s, 0s, false, 13s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        test::ScopedAppEnv env;
        platform::set_audio_system(std::make_shared<ShortBufferAudio>(c.thread_held));
        const std::string received = tmp.file("pipe.raw");
        const auto job = capture_into_stalling_reader(c.reader_stops, received);
        ASSERT_TRUE(job);
        const auto pipe = job->pipe;
        std::this_thread::sleep_for(c.run);
        job->audio_stop->store(true);
        // The thread ends at its next cycle; what waits for the pipe is still written, then it closes.
        const auto code = pipe->wait_for(60s);
        platform::set_audio_system(nullptr);
        ASSERT_EQ(code, std::optional<int>(0));

        const std::string bytes = platform::read_file(received).bytes;
        const std::size_t frames = bytes.size() / 32;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(c.run).count();
        ASSERT_GT(frames, 48'000u * static_cast<std::size_t>(seconds - 1)) << "the pipe stopped taking sound";
        const auto left = [&](std::size_t f) {
            float v;
            std::memcpy(&v, bytes.data() + f * 32, 4);
            return v;
        };
        std::size_t first = 0;
        while (first < frames && left(first) == 0.0f) ++first;
        ASSERT_LT(first, 48'000u) << "no sound at all";
        // Where the sound does not go on frame by frame: a piece missing, or silence in its place.
        int jumps = 0;
        for (std::size_t f = first + 1; f < frames; ++f)
            if (left(f) != left(f - 1) + 1.0f / 1048576.0f) ++jumps;
        EXPECT_EQ(jumps > 0, c.lost) << jumps;
        EXPECT_EQ(test::log_has("áudio (Meu Jogo): som descartado pelo sistema (lido tarde demais)"), c.lost);
    }
}

// A reader that stops for far longer than the sound may wait for it (an FFmpeg held still, or starved
// for seconds): the thread gives its run up, so that the run can start again at the clock, instead of
// keeping ever more sound waiting behind it.
TEST(AudioPipe, AReaderStoppedLongerThanTheSoundMayWaitHasItsRunGivenUp) {
    test::TempDir tmp;
    test::ScopedAppEnv env;
    platform::set_audio_system(std::make_shared<ShortBufferAudio>(0s));
    // The reader stops a second in, for a minute: the run is given up long before it would read again.
    const auto job = capture_into_stalling_reader(60s, tmp.file("pipe.raw"));
    ASSERT_TRUE(job);
    const bool given_up = test::wait_until([&] { return job->fell_behind->load(); }, 40s);
    job->audio_stop->store(true);
    job->pipe->kill();
    (void)job->pipe->wait_for(30s);
    platform::set_audio_system(nullptr);
    EXPECT_TRUE(given_up) << "the sound kept waiting for a reader stopped for a minute";
}

}  // namespace
}  // namespace mv
