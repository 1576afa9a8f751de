// The capture-audio thread on a real pipe whose reader stops for a second, as an FFmpeg does while its
// disk flushes or the machine is busy. The stand-in streams keep their sound for a moment only, as a
// Core Audio stream keeps it for the length of its buffer and then drops it.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio_capture.h"
#include "capture/audio_loop.h"
#include "log.h"
#include "platform/audio_capture.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "support/hold_watch.h"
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

// What the stand-in streams saw of their reader, shared with the test: the longest the reading thread left
// a stream unread (a busy machine's share of a loss, told beside it) and each stretch of sound dropped.
struct StreamRecord {
    struct Drop {
        std::uint64_t from, to;  // frames from..to-1 were dropped
        bool after_sound;        // a packet had come before: the loss is one the program can tell
        bool by_hold;            // the stand-in's own hold of the thread caused it
        Clock::time_point unread_since, seen;  // the stream went unread meanwhile
    };
    std::mutex mutex;
    long long longest_unread_ms = 0;
    std::vector<Drop> drops;
    std::optional<Clock::time_point> last_drop_at;
};

// Captures 48,000 frames a second from its opening, frame n carrying n / 2^20 on both channels; what its
// reader leaves for longer than it is kept is dropped, and the next packet says so.
class ShortBufferStream : public platform::AudioStream {
public:
    ShortBufferStream(StreamTraits traits, std::shared_ptr<StreamRecord> record)
        : opened_(Clock::now()), last_read_(opened_), kept_(frames_in(traits.kept)), hold_(traits.hold),
          record_(std::move(record)) {}
    Result<std::uint32_t> next_packet_frames() override {
        bool held = false;
        if (hold_ > 0s && Clock::now() - opened_ > 2s) {
            std::this_thread::sleep_for(std::exchange(hold_, Clock::duration(0)));
            held = true;
        }
        const Clock::time_point unread_since = last_read_;
        const Clock::time_point now = Clock::now();
        const long long unread = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_read_).count();
        last_read_ = now;
        const std::uint64_t captured = frames_in(now - opened_);
        std::lock_guard lock(record_->mutex);
        record_->longest_unread_ms = std::max(record_->longest_unread_ms, unread);
        if (captured > next_ + kept_) {
            const std::uint64_t from = next_;
            next_ = (captured - kept_ + 479) / 480 * 480;
            record_->drops.push_back({from, next_, from > 0, held, unread_since, now});
            record_->last_drop_at = now;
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
    std::shared_ptr<StreamRecord> record_;
    std::uint64_t next_ = 0;
    bool dropped_ = false;
    std::vector<float> values_;
};

class ShortBufferAudio : public platform::AudioSystem {
public:
    explicit ShortBufferAudio(StreamTraits traits) : traits_(traits) {}
    platform::AudioSessions sessions() override { return {std::string("padrão"), {}}; }
    Result<platform::AudioStreamPtr> open_process(std::uint32_t) override {
        return platform::AudioStreamPtr(std::make_unique<ShortBufferStream>(traits_, record));
    }
    Result<platform::AudioStreamPtr> open_device(const std::optional<std::string>&, bool) override {
        return make_error("elemento não encontrado (0x80070490)");
    }

    const std::shared_ptr<StreamRecord> record = std::make_shared<StreamRecord>();

private:
    StreamTraits traits_;
};

// What the capture thread handed to the pipe, seen from its side: each write with the frames it carried and
// when it was handed over, and when a write first said the run was given up.
struct WriteRecord {
    struct Write {
        std::uint64_t first_frame;
        Clock::time_point handed;
    };
    std::mutex mutex;
    std::vector<Write> writes;
    std::optional<Clock::time_point> refused_at;
};

// The capture-audio thread for the game's stem, writing to a reader that stops once for `stop` after
// the first second of the stream has reached it and keeps what it reads in `received`; the job handed
// to the thread, or nothing when the reader or the thread could not start. The reader runs at the audio
// FFmpeg's high priority, as the program starts it. The thread runs as capture_audio_thread runs it, its
// writes noted in `writes`.
std::optional<AudioCaptureJob> capture_into_stalling_reader(Clock::duration stop, const std::string& received,
                                                            std::shared_ptr<WriteRecord> writes = nullptr) {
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
    if (!writes) {
        if (!platform::spawn_thread("capture-audio", 0, [job] { capture_audio_thread(job); })) return std::nullopt;
        return job;
    }
    const Status spawned = platform::spawn_thread("capture-audio", 0, [job, writes] {
        platform::raise_current_thread_priority();
        AudioLoopEnv env = real_audio_loop_env(job);
        auto frames = std::make_shared<std::uint64_t>(0);
        env.write = [write = env.write, writes, frames](std::string_view bytes) {
            const Clock::time_point handed = Clock::now();
            const bool ok = write(bytes);
            const Clock::time_point back = Clock::now();
            std::lock_guard lock(writes->mutex);
            writes->writes.push_back({*frames, handed});
            if (!ok && !writes->refused_at) writes->refused_at = back;
            *frames += bytes.size() / 32;
            return ok;
        };
        run_audio_loop(job, std::move(env));
    });
    if (!spawned) return std::nullopt;
    return job;
}

// Where the received stream (the game's left channel, frame by frame) breaks off the source's own sequence
// in a way the stream's drops do not explain: sound lost that the stream still kept, silence anywhere but
// where the sound takes its place again after a drop, sound repeated or altered. Empty when there is none.
std::string unexplained_breaks(const std::vector<float>& left, const std::vector<StreamRecord::Drop>& drops,
                               std::uint64_t kept_frames) {
    const auto dropped = [&](std::uint64_t n) {
        return std::any_of(drops.begin(), drops.end(), [&](const auto& d) { return n >= d.from && n < d.to; });
    };
    std::size_t f = 0;
    while (f < left.size() && left[f] == 0.0f) ++f;
    std::optional<std::uint64_t> last;
    std::size_t silence = 0;  // frames of silence since the last sound
    // After a drop the sound the stream kept comes at once, then silence in the place of what was dropped
    // until the sound takes its place on the clock again.
    const auto silence_explained = [&] {
        const std::uint64_t resumed = *last + 1;
        return std::any_of(drops.begin(), drops.end(), [&](const auto& d) {
            return d.to <= resumed && resumed <= d.to + kept_frames + 48'000 && silence <= d.to - d.from + 48'000;
        });
    };
    const auto unexplained_silence = [&] {
        return std::to_string(silence) + " frames of silence after source frame " + std::to_string(*last) +
               " with no drop before them";
    };
    for (; f < left.size(); ++f) {
        if (left[f] == 0.0f) {
            ++silence;
            continue;
        }
        const double scaled = static_cast<double>(left[f]) * 1048576.0;
        const auto n = static_cast<std::uint64_t>(scaled);
        const std::string at = "frame " + std::to_string(f) + ": ";
        if (static_cast<double>(n) != scaled) return at + "a value no frame of the source carries";
        if (last && n <= *last) {
            return at + "source frame " + std::to_string(n) + " again after " + std::to_string(*last);
        }
        if (last && silence > 0 && !silence_explained()) return at + unexplained_silence();
        if (last) {
            for (std::uint64_t missing = *last + 1; missing < n; ++missing) {
                if (!dropped(missing)) {
                    return at + "source frame " + std::to_string(missing) + " lost, the stream kept it";
                }
            }
        }
        last = n;
        silence = 0;
    }
    if (last && silence > 0 && !silence_explained()) return "at the end: " + unexplained_silence();
    return {};
}

TEST(AudioPipe, SoundSurvivesAReaderThatStopsForASecond) {
    struct Case {
        const char* name;
        Clock::duration reader_stops;  // once the first second of the stream has reached it
        StreamTraits stream;
        bool lost;                     // the stream drops some of the game's sound whatever the machine does
        std::uint64_t seconds = 3;     // of the stream the reader takes before the capture stops
    };
    // Where nothing need be lost the stream keeps its sound half a second: a capture thread that waited
    // for the stopped reader would lose the other half. A busy machine may hold the thread longer than
    // that: the sound the stream dropped meanwhile is lost, which the program tells, and the sound goes on
    // in sequence after it.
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
        const auto writes = std::make_shared<WriteRecord>();
        test::HoldWatch watch(true);  // at the capture thread's priority
        const auto job = capture_into_stalling_reader(c.reader_stops, received, writes);
        ASSERT_TRUE(job);
        const auto pipe = job->pipe;
        // The stream runs on the clock, so the reader has its seconds about as many seconds in; the limit
        // only catches a pipe that stopped taking sound, however slowly a busy machine runs the reader. After
        // a drop it takes 3 s more, to hear the sound go on.
        const Clock::time_point origin = Clock::now();
        const std::uint64_t wanted = c.seconds * 48'000u * 32u;
        const bool taken = test::wait_until(
            [&] {
                const std::uint64_t size = platform::file_size(received).value_or(0);
                std::optional<Clock::time_point> dropped;
                {
                    std::lock_guard lock(audio->record->mutex);
                    dropped = audio->record->last_drop_at;
                }
                const auto after_drop = [&] {
                    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(*dropped + 3s - origin);
                    return size / 32 >= static_cast<std::uint64_t>(since.count()) * 48;
                };
                return (size >= wanted && (!dropped || after_drop())) || job->fell_behind->load();
            },
            120s);
        job->audio_stop->store(true);
        // The thread ends at its next cycle; what waits for the pipe is still written, then it closes.
        const auto code = pipe->wait_for(60s);
        platform::set_audio_system(nullptr);
        ASSERT_EQ(code, std::optional<int>(0));

        const std::string bytes = platform::read_file(received).bytes;
        const std::size_t frames = bytes.size() / 32;
        std::vector<float> left(frames);
        for (std::size_t f = 0; f < frames; ++f) std::memcpy(&left[f], bytes.data() + f * 32, 4);
        std::vector<StreamRecord::Drop> drops;
        long long longest_unread_ms = 0;
        {
            std::lock_guard lock(audio->record->mutex);
            drops = audio->record->drops;
            longest_unread_ms = audio->record->longest_unread_ms;
        }
        std::lock_guard lock(writes->mutex);
        const std::string held = std::to_string(longest_unread_ms) + " ms";

        // Sound is lost only where the machine kept the process's threads from running (or the stand-in held
        // the capture thread): never while the capture thread waited for the pipe or the reader.
        for (const StreamRecord::Drop& d : drops) {
            const auto unread = d.seen - d.unread_since;
            const auto machine = watch.held_within(d.unread_since, d.seen);
            EXPECT_TRUE(d.by_hold || machine >= (unread - c.stream.kept) / 2)
                << "sound lost while the machine let the threads run: the stream went unread "
                << std::chrono::duration_cast<std::chrono::milliseconds>(unread).count() << " ms, the machine held "
                << std::chrono::duration_cast<std::chrono::milliseconds>(machine).count() << " ms of it";
        }
        if (job->fell_behind->load()) {
            // Given up only for sound that really waited that long for the reader (a busy machine held the
            // reader past its stop; a stop of a second is no reason): the last sound the reader got, at the
            // latest, was handed over that long before the give-up.
            ASSERT_TRUE(writes->refused_at) << "given up without a write being refused";
            ASSERT_GT(frames, 0u);
            auto w = std::upper_bound(writes->writes.begin(), writes->writes.end(), frames - 1,
                                      [](std::size_t n, const WriteRecord::Write& x) { return n < x.first_frame; });
            ASSERT_NE(w, writes->writes.begin());
            const auto waited = *writes->refused_at - std::prev(w)->handed;
            EXPECT_GE(waited, std::max<Clock::duration>(kMaxSoundWait, 2 * c.reader_stops))
                << "the run was given up after its sound waited "
                << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
        } else {
            ASSERT_TRUE(taken && frames >= c.seconds * 48'000u) << "the pipe stopped taking sound at " << frames;
        }
        std::size_t first = 0;
        while (first < frames && left[first] == 0.0f) ++first;
        ASSERT_LT(first, 48'000u) << "no sound at all";

        const auto kept_ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.stream.kept).count();
        const std::uint64_t kept_frames = static_cast<std::uint64_t>(kept_ms) * 48;
        EXPECT_EQ(unexplained_breaks(left, drops, kept_frames), "")
            << drops.size() << " drops; the capture thread left the stream unread " << held << " at most";
        if (c.lost) {
            EXPECT_FALSE(drops.empty()) << "the stand-in dropped nothing";
        }
        // Every loss after the stream's first packet is told; the first packet of a stream may say
        // discontinuity whether or not anything was lost, so a loss before it cannot be told from one.
        const bool told_due = std::any_of(drops.begin(), drops.end(), [](const auto& d) { return d.after_sound; });
        EXPECT_EQ(test::log_has("áudio (Meu Jogo): som descartado pelo sistema (lido tarde demais)"), told_due)
            << drops.size() << " drops; the capture thread left the stream unread " << held << " at most";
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
