#pragma once
// Helpers of the audio tests: a synthetic audio world in place for a scope, and one run of the audio
// FFmpeg fed by the thread "capture-audio", stopped as the capture loop stops it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio_capture.h"
#include "platform/synthetic_audio.h"

namespace mv::test {

class ScopedAudioWorld {
public:
    explicit ScopedAudioWorld(platform::SyntheticWorld world);
    ~ScopedAudioWorld();
    ScopedAudioWorld(const ScopedAudioWorld&) = delete;
    ScopedAudioWorld& operator=(const ScopedAudioWorld&) = delete;
};

platform::SyntheticSource synthetic_tone(platform::SyntheticSource::Kind kind, std::uint32_t pid, double hz);

struct AudioRun {
    std::string ffmpeg;
    Recording recording;
    std::string buffer_dir;
    double offset = 0.0;
    std::chrono::milliseconds length{5000};
    std::function<void(std::vector<std::string>&)> adapt;  // fits the arguments to an older FFmpeg
};

// FFmpeg's exit code, or nothing when it did not start or end in time; its log is ffmpeg-audio.log.
std::optional<int> run_audio_ffmpeg(const AudioCaptureJob& base, const AudioRun& run);

}  // namespace mv::test
