/*
 * Fakes audio capture from a steady clock: SyntheticAudio picks a source from its SyntheticWorld
 * by process id, endpoint or microphone, and each stream it opens makes stereo float packets of 48
 * kHz stream time on demand, each held back until its due time. Callers poll next_packet_frames,
 * then call read_packet and release_packet; a packet's data pointer stays valid only until
 * release_packet or the next read. Gaps drop packets, silent_every marks some silent, and
 * fail_after makes every later call fail.
 */
#include "platform/synthetic_audio.h"

#include <cmath>
#include <deque>
#include <numbers>

namespace mv::platform {

namespace {

constexpr double kRate = 48000.0;

class SyntheticStream : public AudioStream {
public:
    SyntheticStream(SyntheticStreamSpec spec, std::function<std::chrono::steady_clock::time_point()> clock)
        : spec_(std::move(spec)), clock_(std::move(clock)), opened_(clock_()), seed_(0x9e3779b9u) {
        // A zero size would keep produce() adding empty packets forever, since produced_ would
        // never grow; 480 frames is 10 ms at 48 kHz.
        if (spec_.packet_frames == 0) spec_.packet_frames = 480;
    }

    Result<std::uint32_t> next_packet_frames() override {
        if (auto failed = check_failed()) return *failed;
        produce();
        // Packets are made up to the current stream time, but while the first one's due time
        // (jitter included) is still ahead, 0 frames are reported, as if nothing were ready.
        if (pending_.empty() || pending_.front().due > clock_()) return std::uint32_t{0};
        return pending_.front().frames;
    }

    Result<AudioPacket> read_packet() override {
        if (auto failed = check_failed()) return *failed;
        if (pending_.empty()) return AudioPacket{};
        // The packet moves into current_ so its samples outlive the queue entry; a silent packet
        // has no values and gets a null data pointer.
        current_ = std::move(pending_.front());
        pending_.pop_front();
        AudioPacket p;
        p.frames = current_.frames;
        p.silent = current_.silent;
        p.data = current_.values.empty() ? nullptr : current_.values.data();
        return p;
    }

    void release_packet(std::uint32_t) override { current_.values.clear(); }

private:
    struct Packet {
        std::chrono::steady_clock::time_point due;
        std::uint32_t frames = 0;
        bool silent = false;
        std::vector<float> values;
    };

    // Stream time runs faster than the clock by drift_ppm: at 200 ppm, 10 s of clock is 10.002 s
    // of stream.
    double stream_seconds() const {
        const double real = std::chrono::duration<double>(clock_() - opened_).count();
        return real * (1.0 + spec_.drift_ppm * 1e-6);
    }

    std::optional<Error> check_failed() const {
        if (spec_.fail_after && stream_seconds() >= *spec_.fail_after)
            return make_error("dispositivo de áudio invalidado (0x88890004)");
        return std::nullopt;
    }

    bool in_gap(double t) const {
        for (const auto& [from, to] : spec_.gaps)
            if (t >= from && t < to) return true;
        return false;
    }

    // A linear congruential step, wrapping mod 2^32 through unsigned arithmetic, with the low 8
    // bits dropped; the fixed seed makes every stream's jitter repeat the same sequence.
    std::uint32_t next_random() {
        seed_ = seed_ * 1664525u + 1013904223u;
        return seed_ >> 8;
    }

    void produce() {
        // Only whole packets are made: with 480 frames and a target of 1000, two packets (960
        // frames) are made and 40 wait for the next call.
        const auto target = static_cast<std::uint64_t>(std::floor(stream_seconds() * kRate));
        const double scale = 1.0 / (1.0 + spec_.drift_ppm * 1e-6);
        while (produced_ + spec_.packet_frames <= target) {
            const double start = static_cast<double>(produced_) / kRate;
            Packet p;
            p.frames = spec_.packet_frames;
            ++count_;
            // The packet's end in stream time, mapped back to clock time by dividing out the
            // drift.
            const auto natural = opened_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>((start + p.frames / kRate) * scale));
            auto late = std::chrono::steady_clock::duration::zero();
            if (spec_.jitter.count() > 0)
                late = std::chrono::milliseconds(next_random() % static_cast<std::uint32_t>(spec_.jitter.count() + 1));
            p.due = natural + late;
            // Due times never go backwards, so jitter cannot reorder the queue; one late packet
            // holds back those after it.
            if (!pending_.empty() && pending_.back().due > p.due) p.due = pending_.back().due;
            // count_ includes packets dropped in gaps: with silent_every 3, the 3rd, 6th and so on
            // since opening are silent.
            p.silent = spec_.silent_every != 0 && count_ % spec_.silent_every == 0;
            if (!p.silent) {
                p.values.resize(static_cast<std::size_t>(p.frames) * 2);
                for (std::uint32_t i = 0; i < p.frames; ++i) {
                    // The absolute frame index keeps the sine continuous across packets; tone_hz 0
                    // gives a constant equal to the amplitude.
                    const double n = static_cast<double>(produced_ + i);
                    const float v = spec_.tone_hz > 0.0
                                        ? spec_.amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * spec_.tone_hz * n / kRate))
                                        : spec_.amplitude;
                    p.values[2 * i] = v;
                    p.values[2 * i + 1] = v;
                }
            }
            produced_ += p.frames;
            // A packet starting in a gap still advances produced_, so the reader sees a hole in
            // time rather than shifted audio.
            if (!in_gap(start)) pending_.push_back(std::move(p));
        }
    }

    SyntheticStreamSpec spec_;
    std::function<std::chrono::steady_clock::time_point()> clock_;
    std::chrono::steady_clock::time_point opened_;
    std::uint64_t produced_ = 0;
    std::uint64_t count_ = 0;
    std::uint32_t seed_;
    std::deque<Packet> pending_;
    Packet current_;
};

}  // namespace

SyntheticAudio::SyntheticAudio(SyntheticWorld world) : world_(std::move(world)) {
    if (!world_.clock) world_.clock = [] { return std::chrono::steady_clock::now(); };
}

AudioSessions SyntheticAudio::sessions() { return AudioSessions{world_.default_id, world_.sessions}; }

// opened_ counts only successful opens; an open_error on the source fails before it is counted.
Result<AudioStreamPtr> SyntheticAudio::open(const SyntheticSource* source, const std::string& missing) {
    if (source == nullptr) return make_error(missing);
    if (source->spec.open_error) return make_error(*source->spec.open_error);
    ++opened_;
    return AudioStreamPtr(std::make_unique<SyntheticStream>(source->spec, world_.clock));
}

Result<AudioStreamPtr> SyntheticAudio::open_process(std::uint32_t pid) {
    const SyntheticSource* any = nullptr;
    for (const SyntheticSource& s : world_.sources) {
        if (s.kind != SyntheticSource::Kind::process) continue;
        // An exact pid wins; otherwise the first process source with pid 0 serves any pid.
        if (s.pid == pid) return open(&s, "");
        if (s.pid == 0 && any == nullptr) any = &s;
    }
    if (any) return open(any, "");
    return open(nullptr, "processo sem fonte de áudio (0x80070490)");
}

Result<AudioStreamPtr> SyntheticAudio::open_device(const std::optional<std::string>& endpoint_id, bool loopback) {
    // Capture with no endpoint means the first microphone source; otherwise the given id, or the
    // world's default, must match an endpoint source.
    if (!loopback && !endpoint_id) {
        for (const SyntheticSource& s : world_.sources)
            if (s.kind == SyntheticSource::Kind::microphone) return open(&s, "");
        return open(nullptr, "elemento não encontrado (0x80070490)");
    }
    const std::optional<std::string> id = endpoint_id ? endpoint_id : world_.default_id;
    if (id) {
        for (const SyntheticSource& s : world_.sources)
            if (s.kind == SyntheticSource::Kind::endpoint && s.endpoint_id == *id) return open(&s, "");
    }
    return open(nullptr, "elemento não encontrado (0x80070490)");
}

// A silent microphone (no tone, amplitude 0) and a quiet process source with 200 ppm drift and up
// to 5 ms jitter.
SyntheticWorld default_synthetic_world() {
    SyntheticWorld world;
    SyntheticSource mic;
    mic.kind = SyntheticSource::Kind::microphone;
    mic.spec.tone_hz = 0.0;
    mic.spec.amplitude = 0.0f;
    world.sources.push_back(mic);
    SyntheticSource process;
    process.spec.amplitude = 0.05f;
    process.spec.drift_ppm = 200.0;
    process.spec.jitter = std::chrono::milliseconds(5);
    world.sources.push_back(process);
    return world;
}

}  // namespace mv::platform
