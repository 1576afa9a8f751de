#pragma once
// One run of the buffer's sound as the capture starts it: the audio FFmpeg with the program's options
// and the thread "capture-audio" feeding it. The benchmarks restart a run at the clock once its
// `fell_behind` is set, as the capture loop does.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/audio_capture.h"
#include "capture/audio_loop.h"
#include "platform/process.h"
#include "platform/thread.h"

struct SoundRun {
    std::shared_ptr<mv::platform::Process> ffmpeg;
    std::shared_ptr<std::atomic<bool>> stop, fell_behind;

    // `offset` is where the run starts on the session clock, `first` its first segment's number.
    static std::optional<SoundRun> start(const std::string& ffmpeg, const mv::Recording& recording,
                                         const std::string& folder, double offset, std::uint64_t first,
                                         std::uint32_t game_pid, std::optional<std::string> log = std::nullopt) {
        mv::AudioCaptureJob job;
        job.stems = mv::selected_stems(recording);
        job.game_name = "Jogo";
        job.game_pid = game_pid;
        job.audio_stop = std::make_shared<std::atomic<bool>>(false);
        job.fell_behind = std::make_shared<std::atomic<bool>>(false);
        job.audio_start_filetime = mv::filetime_now();
        auto started =
            mv::platform::start_process(mv::audio_ffmpeg_options(ffmpeg, recording, folder, offset, first, std::move(log)));
        if (!started) return std::nullopt;
        SoundRun run{std::make_shared<mv::platform::Process>(std::move(*started)), job.audio_stop, job.fell_behind};
        job.pipe = run.ffmpeg;
        if (!mv::platform::spawn_thread("capture-audio", 0, [job]() mutable { mv::capture_audio_thread(std::move(job)); })) {
            run.end();
            return std::nullopt;
        }
        return run;
    }

    void end() {
        stop->store(true);
        ffmpeg->kill();
        (void)ffmpeg->wait_for(std::chrono::seconds(30));
    }
};
