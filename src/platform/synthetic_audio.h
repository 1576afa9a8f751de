#pragma once
// Synthetic audio: streams that make their own tone on their own clock, with drift, jitter, silent
// packets, gaps and failures as described. The Linux program's audio system, and a test double anywhere.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_capture.h"

namespace mv::platform {

struct SyntheticStreamSpec {
    double tone_hz = 440.0;   // a sine on both channels; 0 gives the constant `amplitude`
    float amplitude = 0.2f;
    double drift_ppm = 0.0;   // the stream's own clock against the monotonic clock
    std::uint32_t packet_frames = 480;
    std::chrono::milliseconds jitter{0};  // each packet is delivered up to this late (in order)
    std::uint32_t silent_every = 0;       // every n-th packet is flagged silent (0: none)
    std::vector<std::pair<double, double>> gaps;  // stream seconds [from, to) that are never delivered
    std::optional<double> fail_after;     // stream seconds after which every read fails
    std::optional<std::string> open_error;  // opening fails with this text
};

struct SyntheticSource {
    enum class Kind { process, endpoint, microphone };
    Kind kind = Kind::process;
    std::uint32_t pid = 0;    // process; 0 stands for any process
    std::string endpoint_id;  // endpoint (the default output: the world's default_id)
    SyntheticStreamSpec spec;
};

struct SyntheticWorld {
    std::optional<std::string> default_id = std::string("synthetic-default");
    std::vector<EndpointSession> sessions;
    std::vector<SyntheticSource> sources;
    std::function<std::chrono::steady_clock::time_point()> clock;  // steady_clock when empty
};

class SyntheticAudio : public AudioSystem {
public:
    explicit SyntheticAudio(SyntheticWorld world);
    AudioSessions sessions() override;
    Result<AudioStreamPtr> open_process(std::uint32_t pid) override;
    Result<AudioStreamPtr> open_device(const std::optional<std::string>& endpoint_id, bool loopback) override;
    // How many streams have been opened so far (reopenings show here).
    int opened() const { return opened_; }

private:
    Result<AudioStreamPtr> open(const SyntheticSource* source, const std::string& missing);
    SyntheticWorld world_;
    int opened_ = 0;
};

// The Linux program's world: every process plays a quiet tone on a slightly fast clock with some
// jitter, the microphone is silent, and no output endpoint has sessions.
SyntheticWorld default_synthetic_world();

}  // namespace mv::platform
