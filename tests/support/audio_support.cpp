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

std::optional<int> run_audio_ffmpeg(const AudioCaptureJob& base, const AudioRun& run) {
    AudioCaptureJob job = base;
    job.audio_stop = std::make_shared<std::atomic<bool>>(false);
    if (job.audio_start_filetime == 0) job.audio_start_filetime = filetime_now();
    platform::ProcessOptions o;
    o.argv = audio_ffmpeg_args(run.recording, run.buffer_dir, run.offset);
    if (run.adapt) run.adapt(o.argv);
    o.argv.insert(o.argv.begin(), run.ffmpeg);
    o.stdin_pipe = true;
    o.stderr_file = platform::path_join(run.buffer_dir, "ffmpeg-audio.log");
    char name[32];
    std::snprintf(name, sizeof name, "aud%03d.ts", run.whole_segments);
    const std::string next = platform::path_join(run.buffer_dir, name);
    (void)platform::remove_file(next);
    auto ffmpeg = platform::start_process(o);
    if (!ffmpeg) return std::nullopt;
    job.pipe = std::make_shared<platform::Process>(std::move(*ffmpeg));
    auto stop = job.audio_stop;
    auto pipe = job.pipe;
    if (!platform::spawn_thread("capture-audio", 0, [job] { capture_audio_thread(job); })) {
        pipe->kill();
        pipe->wait_for(std::chrono::seconds(30));
        return std::nullopt;
    }
    // The muxer opens the next segment when it has closed the one before; each packet reaches it at once.
    (void)wait_until([&] { return platform::file_size(next).value_or(0) > 0; }, std::chrono::minutes(2));
    stop->store(true);
    // The thread closes the pipe at its next cycle; FFmpeg then finishes its segments and ends.
    auto code = pipe->wait_for(std::chrono::seconds(60));
    if (!code) {
        pipe->kill();
        pipe->wait_for(std::chrono::seconds(10));
    }
    return code;
}

}  // namespace mv::test
