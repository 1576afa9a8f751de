// The capture-audio thread on a real pipe whose reader stops for a second, as an FFmpeg does while its
// disk flushes or the machine is busy. The stand-in streams keep their sound for a moment only, as a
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

// What a stand-in stream does: how long it keeps sound its reader leaves, and how long it keeps the
// reading thread away once, 2 s in, as a thread that loses the processor.
struct StreamTraits {
    Clock::duration kept;
    Clock::duration hold = 0s;
};

// The longest the reading thread left a stream unread, in milliseconds: a busy machine's share of a
// loss, told beside it.
using LongestUnread = std::shared_ptr<std::atomic<long long>>;

// Captures 48,000 frames a second from its opening, frame n carrying n / 2^20 on both channels; what its
// reader leaves for longer than it is kept is dropped, and the next packet says so.
class ShortBufferStream : public platform::AudioStream {
public:
    ShortBufferStream(StreamTraits traits, LongestUnread longest)
        : opened_(Clock::now()), last_read_(opened_), kept_(frames_in(traits.kept)), hold_(traits.hold),
          longest_(std::move(longest)) {}
    Result<std::uint32_t> next_packet_frames() override {
        if (hold_ > 0s && Clock::now() - opened_ > 2s)
            std::this_thread::sleep_for(std::exchange(hold_, Clock::duration(0)));
        const Clock::time_point now = Clock::now();
        const long long unread = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_read_).count();
        if (unread > longest_->load()) longest_->store(unread);
        last_read_ = now;
        const std::uint64_t captured = frames_in(now - opened_);
        if (captured > next_ + kept_) {
            next_ = (captured - kept_ + 479) / 480 * 480;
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
    static std::uint64_t frames_in(Clock::duration d) {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) * 48 / 1000;
    }
    Clock::time_point opened_;
    Clock::time_point last_read_;
    std::uint64_t kept_;
    Clock::duration hold_;
    LongestUnread longest_;
    std::uint64_t next_ = 0;
    bool dropped_ = false;
    std::vector<float> values_;
};

class ShortBufferAudio : public platform::AudioSystem {
public:
    explicit ShortBufferAudio(StreamTraits traits) : traits_(traits) {}
    platform::AudioSessions sessions() override { return {std::string("padrão"), {}}; }
    Result<platform::AudioStreamPtr> open_process(std::uint32_t) override {
        return platform::AudioStreamPtr(std::make_unique<ShortBufferStream>(traits_, longest_unread));
    }
    Result<platform::AudioStreamPtr> open_device(const std::optional<std::string>&, bool) override {
        return make_error("elemento não encontrado (0x80070490)");
    }

    const LongestUnread longest_unread = std::make_shared<std::atomic<long long>>(0);

private:
    StreamTraits traits_;
};

// The capture-audio thread for the game's stem, writing to a reader that stops once for `stop` after
// the first second of the stream has reached it and keeps what it reads in `received`; the job handed
// to the thread, or nothing when the reader or the thread could not start. The reader runs at the audio
// FFmpeg's high priority, as the program starts it.
std::optional<AudioCaptureJob> capture_into_stalling_reader(Clock::duration stop, const std::string& received) {
    platform::ProcessOptions o;
    const auto stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(stop).count();
    o.argv = {test::built_program("mirevolt_test_child"), "stall-stdin", std::to_string(48'000 * 32),
              std::to_string(stop_ms), received};
    o.stdin_pipe = true;
    o.priority = platform::Priority::high;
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
        StreamTraits stream;
        bool lost;                     // some of the game's sound is missing
        std::uint64_t seconds = 3;     // of the stream the reader takes before the capture stops
    };
    // Where nothing may be lost the stream keeps its sound half a second: a capture thread that waited
    // for the stopped reader would lose the other half, and a busy machine's pauses of the thread do not
    // reach that far.
    const Case cases[] = {
        {"the pipe's reader stops for a second", 1s, {500ms}, false},
        // Sound the thread itself was too late to read is lost; the system's report reaches the log.
        {"the capture thread is held 0.4 s", 0s, {200ms, 400ms}, true},
        // More sound than the writer ever holds back at once has gone through it: it keeps flowing.
        {"a capture longer than the pipe's backlog", 0s, {500ms}, false, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        test::ScopedAppEnv env;
        const auto audio = std::make_shared<ShortBufferAudio>(c.stream);
        platform::set_audio_system(audio);
        const std::string received = tmp.file("pipe.raw");
        const auto job = capture_into_stalling_reader(c.reader_stops, received);
        ASSERT_TRUE(job);
        const auto pipe = job->pipe;
        // The stream runs on the clock, so the reader has its seconds about as many seconds in; the limit
        // only catches a pipe that stopped taking sound, however slowly a busy machine runs the reader.
        const std::uint64_t wanted = c.seconds * 48'000u * 32u;
        const bool taken = test::wait_until(
            [&] { return platform::file_size(received).value_or(0) >= wanted || job->fell_behind->load(); }, 120s);
        job->audio_stop->store(true);
        // The thread ends at its next cycle; what waits for the pipe is still written, then it closes.
        const auto code = pipe->wait_for(60s);
        platform::set_audio_system(nullptr);
        ASSERT_EQ(code, std::optional<int>(0));
        EXPECT_FALSE(job->fell_behind->load()) << "the run was given up";

        const std::string bytes = platform::read_file(received).bytes;
        const std::size_t frames = bytes.size() / 32;
        ASSERT_TRUE(taken && frames >= c.seconds * 48'000u) << "the pipe stopped taking sound at " << frames;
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
        EXPECT_EQ(jumps > 0, c.lost) << jumps << " frames out of sequence; the capture thread left the stream unread "
                                     << audio->longest_unread->load() << " ms at most";
        EXPECT_EQ(test::log_has("áudio (Meu Jogo): som descartado pelo sistema (lido tarde demais)"), c.lost);
    }
}

// A reader that stops for far longer than the sound may wait for it (an FFmpeg held still, or starved
// for seconds): the thread gives its run up, so that the run can start again at the clock, instead of
// keeping ever more sound waiting behind it.
TEST(AudioPipe, AReaderStoppedLongerThanTheSoundMayWaitHasItsRunGivenUp) {
    test::TempDir tmp;
    test::ScopedAppEnv env;
    platform::set_audio_system(std::make_shared<ShortBufferAudio>(StreamTraits{200ms}));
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
