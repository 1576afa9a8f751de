#include "support/audio_support.h"

#include <cstdio>
#include <filesystem>
#include <thread>

#include "capture/audio_loop.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "support/test_support.h"

namespace mv::test {

ScopedAudioWorld::ScopedAudioWorld(platform::SyntheticWorld world) {
    platform::set_audio_system(std::make_shared<platform::SyntheticAudio>(std::move(world)));
}

ScopedAudioWorld::~ScopedAudioWorld() { platform::set_audio_system(nullptr); }

NamedProgram::NamedProgram(const TempDir& dir, const std::string& name)
    : exe_(name + std::to_string(platform::current_pid())) {
    const std::string path = dir.file(exe_);
    const auto as_path = [](const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); };
    std::filesystem::copy_file(as_path(built_program("mirevolt_test_child")), as_path(path));
    platform::ProcessOptions o;
    o.argv = {path, "sleep", "120000"};
    auto started = platform::start_process(o);
    if (started) process_.emplace(std::move(*started));
}

NamedProgram::~NamedProgram() {
    if (!process_) return;
    process_->kill();
    process_->wait_for(std::chrono::seconds(10));
}

std::uint32_t NamedProgram::pid() const { return process_ ? process_->pid() : 0; }

platform::SyntheticSource synthetic_tone(platform::SyntheticSource::Kind kind, std::uint32_t pid, double hz) {
    platform::SyntheticSource s;
    s.kind = kind;
    s.pid = pid;
    s.spec.tone_hz = hz;
    s.spec.amplitude = 0.3f;
    return s;
}

namespace {

// One run of the audio FFmpeg as run_audio_ffmpeg describes it; `given_up` tells a run whose sound
// waited longer than FFmpeg may keep it waiting.
std::optional<int> run_audio_ffmpeg_once(const AudioCaptureJob& base, const AudioRun& run, bool& given_up) {
    AudioCaptureJob job = base;
    job.audio_stop = std::make_shared<std::atomic<bool>>(false);
    job.fell_behind = std::make_shared<std::atomic<bool>>(false);
    if (job.audio_start_filetime == 0) job.audio_start_filetime = filetime_now();
    // Started as the capture starts it (its priority and its pipe's size included): on a busy machine a
    // run at normal priority behind a small pipe keeps the sound waiting until the run is given up.
    platform::ProcessOptions o = audio_ffmpeg_options(run.ffmpeg, run.recording, run.buffer_dir, run.offset, 0,
                                                      platform::path_join(run.buffer_dir, "ffmpeg-audio.log"));
    std::vector<std::string> args(o.argv.begin() + 1, o.argv.end());
    if (run.adapt) run.adapt(args);
    o.argv = {run.ffmpeg};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    char name[32];
    std::snprintf(name, sizeof name, "aud%03d.ts", run.whole_segments);
    const std::string next = platform::path_join(run.buffer_dir, name);
    (void)platform::remove_file(next);
    auto ffmpeg = platform::start_process(o);
    if (!ffmpeg) return std::nullopt;
    job.pipe = std::make_shared<platform::Process>(std::move(*ffmpeg));
    auto stop = job.audio_stop;
    auto pipe = job.pipe;
    auto fell_behind = job.fell_behind;
    if (!platform::spawn_thread("capture-audio", 0, [job] { capture_audio_thread(job); })) {
        pipe->kill();
        pipe->wait_for(std::chrono::seconds(30));
        return std::nullopt;
    }
    // The muxer opens the next segment when it has closed the one before; each packet reaches it at once.
    const bool reached = wait_until(
        [&] { return platform::file_size(next).value_or(0) > 0 || fell_behind->load(); }, std::chrono::minutes(2));
    stop->store(true);
    // The thread closes the pipe at its next cycle; FFmpeg then finishes its segments and ends.
    auto code = pipe->wait_for(std::chrono::seconds(60));
    given_up = fell_behind->load();
    if (!reached || given_up) code.reset();  // ended, or given up, before its segments were written
    if (!code) {
        pipe->kill();
        pipe->wait_for(std::chrono::seconds(10));
    }
    return code;
}

}  // namespace

std::optional<int> run_audio_ffmpeg(const AudioCaptureJob& base, const AudioRun& run) {
    // A run given up because a busy machine kept its sound waiting is started again at the clock, as the
    // capture starts it again; a run whose audio start the caller set is its only one.
    for (int attempt = 1;; ++attempt) {
        bool given_up = false;
        const auto code = run_audio_ffmpeg_once(base, run, given_up);
        if (!given_up || base.audio_start_filetime != 0 || attempt == 3) return code;
    }
}

}  // namespace mv::test
