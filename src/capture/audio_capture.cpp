#include "capture/audio_capture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "actions/actions.h"
#include "capture/audio_loop.h"
#include "capture/audio_sources.h"
#include "capture/captured_sources.h"
#include "capture/video.h"
#include "log.h"
#include "platform/fs.h"
#include "platform/thread.h"

namespace mv {

static_assert(std::endian::native == std::endian::little, "the audio pipe carries little-endian floats");

namespace {

constexpr std::uint64_t kFramesPerSecond = 48'000;
constexpr std::uint64_t kTrailFrames = 2'880;  // the stream trails the clock by 60 ms
constexpr std::uint64_t kMaxFramesPerWrite = 48'000;
constexpr std::size_t kQueueLimit = 14'400;    // values (150 ms) beyond what is due before a queue is trimmed
constexpr std::size_t kQueueKeep = 5'760;      // values (60 ms) beyond what is due left after trimming
constexpr float kHeardPeak = 0.003f;
constexpr auto kCycle = std::chrono::milliseconds(10);
constexpr auto kBookkeeping = std::chrono::milliseconds(250);
constexpr auto kSilenceLimit = std::chrono::seconds(8);
constexpr auto kMicRetry = std::chrono::seconds(3);  // a missing microphone is tried again this often
// Following a source's clock: its lead is measured over windows of a second; once it has stood more than
// a millisecond from where the source was placed for three windows in a row, the source is read faster
// or slower, by at most 0.2 %, to take the difference back within a few seconds.
constexpr auto kClockWindow = std::chrono::seconds(1);
constexpr double kClockDeadBand = 48.0;  // frames (1 ms)
constexpr int kClockLasting = 3;         // windows in a row
constexpr double kClockCatchUp = 2.0 * kFramesPerSecond;
constexpr double kMaxClockRate = 0.002;

const char* kMicChain =
    "highpass=f=80,afftdn=nr=12:nf=-45:tn=1,"
    "acompressor=threshold=-22dB:ratio=3:attack=5:release=120:makeup=3dB,alimiter=limit=0.97:level=0";

bool has_stem(const std::vector<Stem>& stems, Stem stem) {
    return std::find(stems.begin(), stems.end(), stem) != stems.end();
}

}  // namespace

std::vector<Stem> selected_stems(const Recording& recording) {
    std::vector<Stem> stems;
    if (recording.audio_game) stems.push_back(Stem::Game);
    if (recording.audio_chat) stems.push_back(Stem::Chat);
    if (recording.audio_other) stems.push_back(Stem::Other);
    if (recording.audio_mic) stems.push_back(Stem::Mic);
    return stems;
}

std::vector<std::string> audio_ffmpeg_args(const Recording& recording, const std::string& buffer_dir,
                                           double offset_seconds, std::uint64_t first_number) {
    const std::vector<Stem> stems = selected_stems(recording);
    std::string graph = "[0:a]asplit=4[s0][s1][s2][s3]";
    for (int s = 0; s < 4; ++s) {
        const std::string n = std::to_string(s);
        graph += ";[s" + n + "]pan=stereo|c0=c" + std::to_string(2 * s) + "|c1=c" + std::to_string(2 * s + 1);
        if (s == 3) graph += std::string(",") + kMicChain;
        graph += ",asplit=2[x" + n + "][t" + n + "]";
    }
    graph += ";[x0][x1][x2][x3]amix=inputs=4:normalize=0:duration=longest,"
             "alimiter=limit=0.97:level=0:attack=2:release=60[mix]";
    for (int s = 0; s < 4; ++s)
        if (!has_stem(stems, static_cast<Stem>(s))) graph += ";[t" + std::to_string(s) + "]anullsink";

    std::vector<std::string> args = {"-hide_banner", "-loglevel", "warning", "-nostats", "-f",  "f32le", "-ar",
                                     "48000",        "-ac",       "8",       "-i",       "pipe:0"};
    args.insert(args.end(), {"-filter_complex", graph, "-map", "[mix]"});
    for (Stem s : stems) args.insert(args.end(), {"-map", "[t" + std::to_string(static_cast<int>(s)) + "]"});
    // The four or five tracks are most of what the sound costs. The encoder's fast coder with its
    // stereo, noise and temporal tools off takes half the time of its default search on a game's
    // sound (on pure tones three quarters); at these bitrates the tools add little.
    args.insert(args.end(), {"-c:a", "aac", "-aac_coder", "fast", "-aac_ms", "0", "-aac_is", "0", "-aac_pns", "0",
                             "-aac_tns", "0", "-ar", "48000", "-cutoff", "20000", "-b:a:0", "320k"});
    for (std::size_t k = 1; k <= stems.size(); ++k) args.insert(args.end(), {"-b:a:" + std::to_string(k), "192k"});
    // The session offset goes to the muxer: shifting the timestamps inside the graph instead makes the
    // muxer cut one tiny segment per packet until it has caught up with the session timeline. Each
    // packet is written at once, so that the segment being written holds the newest sound.
    segment_args(args, recording.clip_seconds, buffer_dir, "aud",
                 SegmentRun{first_number, offset_seconds, true});
    return args;
}

platform::ProcessOptions audio_ffmpeg_options(const std::string& ffmpeg, const Recording& recording,
                                              const std::string& buffer_dir, double offset_seconds,
                                              std::uint64_t first_number, std::optional<std::string> log) {
    platform::ProcessOptions options;
    options.argv = {ffmpeg};
    for (std::string& a : audio_ffmpeg_args(recording, buffer_dir, offset_seconds, first_number))
        options.argv.push_back(std::move(a));
    options.priority = platform::Priority::high;
    options.stdin_pipe = true;
    options.stdin_pipe_bytes = 1u << 20;  // 0.68 s of the stream
    options.stderr_file = std::move(log);
    options.kill_with_program = true;
    return options;
}

std::uint64_t filetime_now() {
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(since_unix.count() / 100) + 116'444'736'000'000'000ull;
}

namespace {

// Reads every waiting packet of one source into its queue; the error of the call that failed, if one did.
Status drain_source(AudioSource& source) {
    const std::size_t before = source.queue.size();
    Status ok;
    for (;;) {
        auto frames = source.stream->next_packet_frames();
        if (!frames) {
            ok = make_error(frames.error());
            break;
        }
        if (*frames == 0) break;
        auto packet = source.stream->read_packet();
        if (!packet) {
            ok = make_error(packet.error());
            break;
        }
        const std::size_t values = static_cast<std::size_t>(packet->frames) * 2;
        if (packet->discontinuity && source.delivered) ++source.losses;
        source.delivered = true;
        if (packet->silent || packet->data == nullptr)
            source.queue.insert(source.queue.end(), values, 0.0f);
        else
            source.queue.insert(source.queue.end(), packet->data, packet->data + values);
        source.stream->release_packet(packet->frames);
    }
    for (std::size_t i = before; i < source.queue.size(); ++i) {
        const float v = std::fabs(source.queue[i]);
        if (v > source.peak) source.peak = v;  // a NaN never compares greater
    }
    return ok;
}

// A source whose clock runs faster than can be followed piles up more than the stream takes: what lies
// more than 150 ms beyond the `due` frames is dropped, oldest first, down to 60 ms beyond them. Sound that
// waited only because the writer fell behind (a stalled pipe, a late cycle) is all due and stays.
void trim_beyond_due(AudioSource& source, std::uint64_t due) {
    const std::size_t size = source.queue.size();
    const std::uint64_t due_values = due * 2;
    if (size <= due_values + kQueueLimit) return;
    const std::size_t keep = static_cast<std::size_t>(due_values) + kQueueKeep + (size % 2);
    source.queue.erase(source.queue.begin(), source.queue.begin() + static_cast<std::ptrdiff_t>(size - keep));
    source.clock = SourceClock{};  // a clock too fast to follow: followed afresh from where it now stands
}

float take_front(std::deque<float>& queue) {
    if (queue.empty()) return 0.0f;
    const float v = queue.front();
    queue.pop_front();
    return v;
}

// The source's next frame. One on the stream's own clock is taken as it is; one read faster or slower
// lies between two queued frames and is interpolated, and the queue moves on by its rate.
void take_frame(AudioSource& source, float& left, float& right) {
    std::deque<float>& q = source.queue;
    SourceClock& clock = source.clock;
    if (clock.rate == 0.0 && clock.position == 0.0) {
        left = take_front(q);
        right = take_front(q);
        return;
    }
    left = q.size() > 0 ? q[0] : 0.0f;
    right = q.size() > 1 ? q[1] : 0.0f;
    if (q.size() >= 4) {
        const auto p = static_cast<float>(clock.position);
        left += (q[2] - left) * p;
        right += (q[3] - right) * p;
    }
    clock.position += 1.0 + clock.rate;
    const auto whole = static_cast<std::size_t>(clock.position);
    clock.position -= static_cast<double>(whole);
    q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(std::min(2 * whole, q.size())));
}

// Sets how fast a source is read from how far its freshest sound of the last window stood ahead of the
// clock, against where it stood in its first window after it was placed. Only a difference that lasts
// is the source's clock: a window or two apart is sound that came late once (a held thread, a stall).
void follow_source_clock(SourceClock& clock) {
    if (!clock.lead) return;
    const double lead = *std::exchange(clock.lead, std::nullopt);
    if (!clock.baseline) {
        clock.baseline = lead;
        return;
    }
    const double ahead = lead - *clock.baseline;
    const int side = ahead > kClockDeadBand ? 1 : ahead < -kClockDeadBand ? -1 : 0;
    clock.windows_apart = side != 0 && side == clock.side ? clock.windows_apart + 1 : (side != 0 ? 1 : 0);
    clock.side = side;
    clock.rate = clock.windows_apart >= kClockLasting ? std::clamp(ahead / kClockCatchUp, -kMaxClockRate, kMaxClockRate)
                                                      : 0.0;
}

// The names heard on a source: its own name, or the applications the plan lists on its endpoint.
std::vector<std::string> heard_names(const AudioSource& source, const AudioSourcePlan& plan) {
    std::optional<std::optional<std::string>> key;
    switch (source.device.kind) {
        case SourceDevice::Kind::NoDevice:
            if (source.name) return {*source.name};
            return {};
        case SourceDevice::Kind::DefaultEndpoint: key = std::optional<std::string>(); break;
        case SourceDevice::Kind::Endpoint: key = std::optional<std::string>(source.device.endpoint_id); break;
    }
    auto it = plan.active_apps.find(*key);
    return it == plan.active_apps.end() ? std::vector<std::string>{} : it->second;
}

// Mixes `count` frames from the front of the queues into `out` (32 bytes per frame).
void mix_frames(std::vector<AudioSource>& sources, std::uint64_t count, bool mic_on, std::string& out) {
    out.resize(static_cast<std::size_t>(count) * 32);  // keeps its capacity from cycle to cycle
    char* cursor = out.data();
    for (std::uint64_t f = 0; f < count; ++f) {
        float acc[8] = {};
        for (AudioSource& source : sources) {
            if (source.queue.empty()) source.ran_dry = true;
            float left, right;
            take_frame(source, left, right);
            const float gain = source.stem == Stem::Mic && !mic_on ? 0.0f : 1.0f;
            const int s = static_cast<int>(source.stem);
            acc[2 * s] += left * gain;
            acc[2 * s + 1] += right * gain;
        }
        // A value that is not a number would ruin FFmpeg's filters for the rest of the run.
        for (float& v : acc) v = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
        std::memcpy(cursor, acc, sizeof acc);  // the pipe takes little-endian floats, as both targets are
        cursor += sizeof acc;
    }
}

std::uint64_t frames_at(std::chrono::nanoseconds elapsed) {
    if (elapsed.count() <= 0) return 0;
    const auto ns = static_cast<std::uint64_t>(elapsed.count());
    return ns / 1'000'000'000ull * kFramesPerSecond + ns % 1'000'000'000ull * kFramesPerSecond / 1'000'000'000ull;
}

}  // namespace

void run_audio_loop(AudioCaptureJob job, AudioLoopEnv env) {
    using Clock = std::chrono::steady_clock;
    env.enter_thread();

    // The stream's first frame belongs to the audio start, which may lie a little before this thread.
    const Clock::time_point started = env.now();
    const std::uint64_t system_now = env.filetime_now();
    // 100-ns units; capped where nanoseconds would overflow (an audio start centuries back).
    const std::uint64_t late_units = system_now > job.audio_start_filetime ? system_now - job.audio_start_filetime : 0;
    const auto behind = std::chrono::nanoseconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(late_units, std::numeric_limits<std::int64_t>::max() / 100) * 100));
    const Clock::time_point origin = started - std::chrono::duration_cast<Clock::duration>(behind);
    std::uint64_t frames_written = 0;

    // A source's sound goes where the stream stands at the moment it was captured: one opened now
    // begins after silence up to now, and one whose queue ran dry resumes where its new packets, just
    // arrived, belong (they end about now), not at once after the last frame mixed, which lies
    // 60 ms back.
    const auto place = [&](AudioSource& source, std::uint64_t arrived_frames) {
        const std::uint64_t now_frames = frames_at(env.now() - origin);
        const std::uint64_t ahead = frames_written + arrived_frames;
        if (now_frames > ahead) source.queue.insert(source.queue.begin(), 2 * (now_frames - ahead), 0.0f);
        source.ran_dry = false;
        source.clock = SourceClock{};  // followed afresh from where it now stands
    };
    // How far a source's newest sound stands ahead of the clock, in frames (it is normally a little
    // behind): the front of its queue is the stream's next frame.
    const auto lead_of = [&](const AudioSource& source) {
        const double end = static_cast<double>(frames_written) + static_cast<double>(source.queue.size() / 2) -
                           source.clock.position;
        return end - static_cast<double>(frames_at(env.now() - origin));
    };
    const auto open_sources = [&](const StemsPlan& plan, bool in_fallback) {
        std::vector<AudioSource> opened = env.open_sources(job, plan, in_fallback);
        for (AudioSource& source : opened) place(source, 0);
        return opened;
    };

    AudioSourcePlan latest = env.plan(job);
    StemsPlan in_use = latest.stems;
    std::vector<AudioSource> sources = open_sources(in_use, false);

    // The microphone is no part of the plan: one that cannot be opened or read is left out of the list
    // and tried again on its own every few seconds, while the stem sources stay open.
    const auto open_mic = [&]() -> Status {
        auto mic = env.open_mic();
        if (!mic) return make_error(mic.error());
        AudioSource source;
        source.stream = std::move(*mic);
        source.stem = Stem::Mic;
        place(source, 0);
        sources.push_back(std::move(source));
        return {};
    };
    bool mic_missing = false;           // wanted, but not in the list: tried again at mic_retry
    Clock::time_point mic_retry{};
    bool mic_failure_logged = false;    // its failure is in the log and it has not been read since
    if (has_stem(job.stems, Stem::Mic)) {
        if (auto opened = open_mic(); !opened) {
            log_line("microfone: " + opened.error());
            mic_failure_logged = true;
            mic_missing = true;
            mic_retry = env.now() + kMicRetry;
        }
    }

    Clock::time_point last_plan = started;
    Clock::time_point last_bookkeeping = started;
    Clock::time_point last_clock_window = started;
    Clock::duration silence{0};
    bool fallback = false;
    std::string out;
    out.reserve(65'536);

    // Frames the clock owes the stream at `t`, 60 ms behind it, beyond those already written.
    const auto due_at = [&](Clock::time_point t) -> std::uint64_t {
        const std::uint64_t clock_frames = frames_at(t - origin);
        const std::uint64_t due = clock_frames > kTrailFrames ? clock_frames - kTrailFrames : 0;
        return due > frames_written ? due - frames_written : 0;
    };

    while (!job.audio_stop->load()) {
        env.sleep(kCycle);
        // What is written this cycle is measured on the clock as it stood before the sources were read:
        // the sound captured after that (while the thread waited for a core, read the process list or
        // opened a stream) is not in the queues yet, and frames written now in its place would be zeros,
        // a hole with that sound played late after it.
        const Clock::time_point read_at = env.now();

        // Drain every source into its queue. A failing stem source brings the next plan forward; a failing
        // microphone (unplugged) leaves the list instead and is tried again on its own.
        bool failed = false;
        for (auto it = sources.begin(); it != sources.end();) {
            const std::size_t queued = it->queue.size();
            const int losses = it->losses;
            Status drained = drain_source(*it);
            if (it->ran_dry && !it->queue.empty()) place(*it, it->queue.size() / 2);
            if (it->queue.size() > queued) {
                const double lead = lead_of(*it);
                if (!it->clock.lead || lead > *it->clock.lead) it->clock.lead = lead;
            }
            // The system dropped sound this thread did not read in time: once per stream in the log.
            if (losses == 0 && it->losses > 0)
                log_audio_error(it->name.value_or(stem_label(it->stem)),
                                "som descartado pelo sistema (lido tarde demais)");
            if (it->stem != Stem::Mic) {
                if (!drained) failed = true;
                ++it;
            } else if (drained) {
                if (mic_failure_logged) log_line("microfone reaberto");
                mic_failure_logged = false;
                ++it;
            } else {
                if (!mic_failure_logged) log_line("microfone: " + drained.error());
                mic_failure_logged = true;
                it = sources.erase(it);
                mic_missing = true;
                mic_retry = env.now() + kMicRetry;
            }
        }

        if (const Clock::time_point now = env.now(); now - last_clock_window >= kClockWindow) {
            last_clock_window = now;
            for (AudioSource& source : sources) follow_source_clock(source.clock);
        }

        // Bookkeeping, every 250 ms: who was heard, and how long the game has kept silent.
        bool fallback_now = false;
        if (const Clock::time_point now = env.now(); now - last_bookkeeping >= kBookkeeping) {
            const Clock::duration step = now - last_bookkeeping;
            last_bookkeeping = now;
            const std::uint64_t heard_at = env.filetime_now();
            for (const AudioSource& source : sources) {
                if (!(source.peak > kHeardPeak) || source.stem == Stem::Mic) continue;
                CAPTURED_SOURCES.note_heard(source.stem, heard_names(source, latest), heard_at);
            }
            const bool game_silent = std::none_of(sources.begin(), sources.end(), [&](const AudioSource& s) {
                return s.stem == Stem::Game && s.name == job.game_name && s.peak != 0.0f;
            });
            if (!fallback) {
                if (!latest.game_active || in_use.endpoints[0] || !game_silent) {
                    silence = Clock::duration(0);
                } else {
                    silence += step;
                    if (silence > kSilenceLimit) {
                        log_line("áudio: " + job.game_name +
                                 " não libera o som por processo (anti-cheat); a faixa do jogo passa a gravar o "
                                 "dispositivo inteiro");
                        fallback = true;
                        fallback_now = true;
                    }
                }
            }
            for (AudioSource& source : sources) source.peak = 0.0f;
        }

        // Re-plan: at once for the fallback, after 1 s when a source failed, else every 3 s.
        const Clock::duration since_plan = env.now() - last_plan;
        bool replan = false, reopen = false;
        if (fallback_now || (failed && since_plan > std::chrono::seconds(1))) {
            replan = reopen = true;
        } else if (since_plan > std::chrono::seconds(3)) {
            replan = true;
        }
        if (replan) {
            last_plan = env.now();
            latest = env.plan(job);
            if (!(latest.stems == in_use)) reopen = true;
        }
        if (reopen) {
            in_use = latest.stems;
            std::optional<AudioSource> mic;
            auto m = std::find_if(sources.begin(), sources.end(), [](const AudioSource& s) { return s.stem == Stem::Mic; });
            if (m != sources.end()) {
                mic = std::move(*m);
                sources.erase(m);
            }
            std::vector<AudioSource> opened = open_sources(in_use, fallback);
            sources = std::move(opened);  // the old streams end here, after the new ones are open
            if (mic) sources.push_back(std::move(*mic));
        }
        if (mic_missing && env.now() >= mic_retry) {
            mic_missing = !open_mic();
            mic_retry = env.now() + kMicRetry;
        }

        // Mix and write what the clock said was due when the sources were read, 60 ms behind it. A queue
        // is measured against the clock as it stands now, so that the sound delivered since then, and the
        // silence a source opened since then begins with, are not taken for a source running fast.
        const bool mic_on = MIC_ENABLED.load();
        std::uint64_t due = due_at(read_at);
        for (AudioSource& source : sources) trim_beyond_due(source, due_at(env.now()));
        // Written in slices of at most a second, so that a long stall (a machine that slept) is caught
        // up in this cycle without holding all of it in memory at once.
        bool broken = false;
        while (due > 0) {
            const std::uint64_t n = std::min(due, kMaxFramesPerWrite);
            mix_frames(sources, n, mic_on, out);
            if (!env.write(out)) {
                broken = true;
                break;
            }
            frames_written += n;
            due -= n;
        }
        if (broken) break;
    }
    sources.clear();
    env.close_pipe();
    env.leave_thread();
}

namespace {

// The audio FFmpeg's pipe, written by a thread of its own so that the thread that reads the sources
// never waits for FFmpeg: a capture stream keeps its sound only for a moment (Core Audio's for the
// length of its buffer), and an FFmpeg that stops reading for a second (a disk flush, a busy machine)
// would otherwise make the system drop what it captured meanwhile. Sound waits here while FFmpeg
// catches up, for at most kMaxSoundWait: beyond that the FFmpeg is not keeping pace with the clock, and
// the writer gives the run up (`fell_behind`) rather than let the sound trail ever further.
class PipeWriter {
public:
    PipeWriter(std::shared_ptr<platform::Process> pipe, std::shared_ptr<std::atomic<bool>> fell_behind)
        : state_(std::make_shared<State>()), pipe_(pipe), fell_behind_(std::move(fell_behind)) {
        Status started = platform::spawn_thread("audio-pipe", 0, [state = state_, pipe = std::move(pipe)] {
            platform::raise_current_thread_priority();
            write_until_closed(*state, pipe.get());
        });
        if (!started) state_.reset();  // written on the caller's thread instead
    }

    // False once the pipe is broken or the run is given up.
    bool write(std::string_view bytes) {
        if (!state_) return pipe_ && pipe_->write_stdin(bytes);
        std::unique_lock lock(state_->mu);
        for (;;) {
            if (state_->broken) return false;
            if (waited_too_long(*state_)) {
                give_up(*state_);
                return false;
            }
            // What a caller catching up after a long stall of its own hands over in one go waits here
            // in parts, so that it never all lies in memory at once.
            if (state_->bytes < kMemoryLimit) break;
            state_->room.wait_for(lock, std::chrono::milliseconds(100));
        }
        state_->queue.push_back({std::string(bytes), Clock::now()});
        state_->bytes += bytes.size();
        state_->ready.notify_one();
        return true;
    }

    // What waits is still written, then the pipe is closed; the caller does not wait for it.
    void close() {
        if (!state_) {
            if (pipe_) pipe_->close_stdin();
            return;
        }
        std::lock_guard lock(state_->mu);
        state_->closing = true;
        state_->ready.notify_one();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMemoryLimit = 10 * kFramesPerSecond * 32;  // ten seconds of the stream

    struct Chunk {
        std::string bytes;
        Clock::time_point queued;
    };
    struct State {
        std::mutex mu;
        std::condition_variable ready, room;
        std::deque<Chunk> queue;
        std::size_t bytes = 0;  // queued and being written
        std::optional<Clock::time_point> writing_since;  // when the oldest sound being written was queued
        bool closing = false;
        bool broken = false;
    };

    // The oldest sound not yet taken by the pipe has waited longer than FFmpeg may keep it waiting.
    static bool waited_too_long(const State& state) {
        std::optional<Clock::time_point> oldest = state.writing_since;
        if (!oldest && !state.queue.empty()) oldest = state.queue.front().queued;
        return oldest && Clock::now() - *oldest > kMaxSoundWait;
    }

    void give_up(State& state) {
        state.broken = true;
        state.queue.clear();
        state.room.notify_all();
        state.ready.notify_one();
        if (fell_behind_) fell_behind_->store(true);
    }

    // One part at a time, so that what is being written tells how long the oldest sound has waited.
    static void write_until_closed(State& state, platform::Process* pipe) {
        Chunk chunk;
        for (;;) {
            {
                std::unique_lock lock(state.mu);
                state.ready.wait(lock, [&] { return state.closing || state.broken || !state.queue.empty(); });
                if (state.broken || state.queue.empty()) break;  // given up, or closing with everything written
                chunk = std::move(state.queue.front());
                state.queue.pop_front();
                state.writing_since = chunk.queued;
            }
            const bool written = pipe && pipe->write_stdin(chunk.bytes);
            std::lock_guard lock(state.mu);
            state.bytes -= std::min(state.bytes, chunk.bytes.size());
            state.writing_since.reset();
            if (!written) {
                state.broken = true;
                state.queue.clear();
                state.bytes = 0;
            }
            state.room.notify_all();
            if (!written) break;
        }
        if (pipe) pipe->close_stdin();
    }

    std::shared_ptr<State> state_;
    std::shared_ptr<platform::Process> pipe_;
    std::shared_ptr<std::atomic<bool>> fell_behind_;
};

}  // namespace

AudioLoopEnv real_audio_loop_env(const AudioCaptureJob& job) {
    AudioLoopEnv env;
    env.now = [] { return std::chrono::steady_clock::now(); };
    env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    env.filetime_now = [] { return filetime_now(); };
    // The same system both times, even if another is put in place while the thread runs.
    std::shared_ptr<platform::AudioSystem> system = platform::audio_system();
    env.enter_thread = [system] { system->enter_thread(); };
    env.leave_thread = [system] { system->leave_thread(); };
    env.plan = [](const AudioCaptureJob& j) { return plan_audio_sources(j); };
    env.open_sources = [](const AudioCaptureJob& j, const StemsPlan& p, bool fb) { return open_audio_sources(j, p, fb); };
    env.open_mic = [] { return open_audio_device(std::nullopt, false); };
    auto pipe = std::make_shared<PipeWriter>(job.pipe, job.fell_behind);
    env.write = [pipe](std::string_view bytes) { return pipe->write(bytes); };
    env.close_pipe = [pipe] { pipe->close(); };
    return env;
}

void capture_audio_thread(AudioCaptureJob job) {
    // A thread that waits for a core loses sound the system could keep for it only a moment.
    platform::raise_current_thread_priority();
    AudioLoopEnv env = real_audio_loop_env(job);
    run_audio_loop(std::move(job), std::move(env));
}

}  // namespace mv
