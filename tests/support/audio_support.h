#pragma once
// Helpers of the audio tests: a synthetic audio world in place for a scope, and one run of the audio
// FFmpeg fed by the thread "capture-audio", stopped as the capture loop stops it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio_capture.h"
#include "platform/process.h"
#include "platform/synthetic_audio.h"
#include "support/test_support.h"

namespace mv::test {

class ScopedAudioWorld {
public:
    explicit ScopedAudioWorld(platform::SyntheticWorld world);
    ~ScopedAudioWorld();
    ScopedAudioWorld(const ScopedAudioWorld&) = delete;
    ScopedAudioWorld& operator=(const ScopedAudioWorld&) = delete;
};

platform::SyntheticSource synthetic_tone(platform::SyntheticSource::Kind kind, std::uint32_t pid, double hz);

// The test child copied to a name of its own (the name with this process's id appended, so that children
// of tests running beside this one never share it) and left sleeping; ended with the object.
class NamedProgram {
public:
    NamedProgram(const TempDir& dir, const std::string& name);
    ~NamedProgram();
    NamedProgram(const NamedProgram&) = delete;
    NamedProgram& operator=(const NamedProgram&) = delete;
    const std::string& exe() const { return exe_; }  // the file name it runs under
    std::uint32_t pid() const;

private:
    std::string exe_;
    std::optional<platform::Process> process_;
};

struct AudioRun {
    std::string ffmpeg;
    Recording recording;
    std::string buffer_dir;
    double offset = 0.0;
    int whole_segments = 2;  // the run goes on until it has closed this many segments
    std::function<void(std::vector<std::string>&)> adapt;  // fits the arguments to an older FFmpeg
};

// Runs the audio FFmpeg, fed by the audio loop (its audio start the job's, else now), until it has
// begun the segment after its `whole_segments` first ones (a file of that number from an earlier run is
// removed first), however slowly a busy machine runs it, and then ends it; started as the capture starts
// it, and started again as the capture does when its sound waited too long for it (at most three runs,
// and only when the job has no audio start of its own). FFmpeg's exit code, or nothing when it did not
// start or end in time or was given up; its log is ffmpeg-audio.log.
std::optional<int> run_audio_ffmpeg(const AudioCaptureJob& base, const AudioRun& run);

}  // namespace mv::test
