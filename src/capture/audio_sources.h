#pragma once
// Opening the capture streams of a plan: per process, per output endpoint, the whole default output
// in whole-device mode, and the microphone; with the per-source failure lines and the summary line.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio_capture.h"
#include "capture/audio_plan.h"
#include "platform/audio_capture.h"

namespace mv {

struct SourceDevice {
    enum class Kind { NoDevice, DefaultEndpoint, Endpoint };
    Kind kind = Kind::NoDevice;
    std::string endpoint_id;  // Endpoint only
};

// How a source's own clock stands against the stream's. Every device counts its samples on a clock of
// its own, which runs a little fast or slow against the monotonic one; such a source is read a little
// faster or slower, by interpolating between its frames, so that its sound stays where it was captured.
struct SourceClock {
    double position = 0;  // where the next frame mixed lies past the queue's first one, in frames (0 to 1)
    double rate = 0;      // frames taken beyond one per frame mixed: above 0 for a source that runs fast
    std::optional<double> baseline;  // how far its freshest sound stood ahead of the clock when placed
    std::optional<double> lead;      // the same, at its freshest in the current measuring window
    int side = 0;           // the last window's lead beyond the baseline: 1 ahead, -1 behind, 0 near it
    int windows_apart = 0;  // windows in a row on that side
};

// One open capture stream of the capture-audio loop.
struct AudioSource {
    std::deque<float> queue;          // interleaved left, right values not yet mixed
    std::optional<std::string> name;  // display name of a per-process source
    SourceDevice device;
    platform::AudioStreamPtr stream;
    float peak = 0.0f;
    Stem stem = Stem::Game;
    // Its queue ran out while frames were due: the sound it delivers next is placed by when it
    // arrived, not right after what was mixed last.
    bool ran_dry = false;
    SourceClock clock;
    bool delivered = false;       // a packet has come from the stream
    int losses = 0;               // packets after which the system reported sound it had dropped
};

// Label of a stem in the summary line: "Jogo", "Chat", "Mídia" (and "Microfone").
const char* stem_label(Stem stem);

// Opens the sources of the stems Game, Chat and Other (never the microphone); logs each failure and
// one summary line "áudio: ...".
std::vector<AudioSource> open_audio_sources(const AudioCaptureJob& job, const StemsPlan& plan, bool fallback);

// One stream on an endpoint: by id, else the default output (loopback) or default microphone.
Result<platform::AudioStreamPtr> open_audio_device(const std::optional<std::string>& endpoint_id, bool loopback);

// Logs "áudio ({label}): {error text}".
void log_audio_error(const std::string& label, const std::string& error);

}  // namespace mv
