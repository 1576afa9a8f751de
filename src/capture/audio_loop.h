#pragma once
// The capture-audio loop with everything it touches outside itself passed in, so that tests can run
// it on a fake clock with scripted sources; capture_audio_thread runs it on the real ones.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_capture.h"
#include "capture/audio_plan.h"
#include "capture/audio_sources.h"

namespace mv {

struct AudioLoopEnv {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::uint64_t()> filetime_now;  // the system clock as a FILETIME
    std::function<void()> enter_thread;
    std::function<void()> leave_thread;  // after every source is released
    std::function<AudioSourcePlan(const AudioCaptureJob&)> plan;
    std::function<std::vector<AudioSource>(const AudioCaptureJob&, const StemsPlan&, bool fallback)> open_sources;
    std::function<Result<platform::AudioStreamPtr>()> open_mic;
    std::function<bool(std::string_view)> write;  // false once the pipe is broken
    std::function<void()> close_pipe;
};

// The environment of the real thread: monotonic and system clocks, the audio system, the job's pipe.
AudioLoopEnv real_audio_loop_env(const AudioCaptureJob& job);

void run_audio_loop(AudioCaptureJob job, AudioLoopEnv env);

// The current system time as a FILETIME (100-ns units since 1601-01-01 UTC).
std::uint64_t filetime_now();

}  // namespace mv
