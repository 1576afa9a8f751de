#pragma once
// Helpers of the clip tests: an application with a recording of every sound, message, log line and
// event; FFmpeg runs with their report; the facts of a media file read from FFmpeg's report of it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/feedback.h"
#include "app.h"
#include "settings/settings.h"
#include "state/state.h"

namespace mv::test {

// What reached the user and the page, in order.
struct Observed {
    std::vector<int> sounds;
    std::vector<std::string> notices;
    std::vector<std::string> logs;
    std::vector<std::pair<std::string, std::string>> events;  // name, payload
};

// An App with AppState registered and the feedback services replaced by recorders; restores them
// on destruction. `ffmpeg` is what find_ffmpeg answers.
class RecordingApp {
public:
    explicit RecordingApp(Settings settings = Settings{}, RuntimeState runtime = RuntimeState{},
                          std::optional<std::string> ffmpeg = std::nullopt);
    ~RecordingApp();
    App& app() { return *app_; }
    AppState& state() { return app_->state<AppState>(); }
    Observed observed() const;
    void clear();
    bool logged_containing(const std::string& needle) const;
    void set_ffmpeg(std::optional<std::string> ffmpeg);

private:
    std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
    std::shared_ptr<Observed> seen_ = std::make_shared<Observed>();
    std::shared_ptr<std::optional<std::string>> ffmpeg_;
    std::unique_ptr<App> app_;
};

// The FFmpeg the clip tests run: the static Windows build that scripts/setup unpacks, under Wine;
// Debian's own on Linux, never the program's private copy, which the program tests' start-up sweep ends.
std::string test_ffmpeg();

// Runs a program to its end with standard error captured; the exit code (nothing when it could not
// start) and what it wrote.
struct RunResult {
    std::optional<int> code;
    std::string err;
};
RunResult run_program(const std::vector<std::string>& argv, const std::string& scratch_dir);

// What FFmpeg's report says about a media file.
struct MediaFacts {
    std::optional<double> duration;
    int video_streams = 0;
    std::vector<std::string> audio_titles;  // one per audio stream, empty when it has no title
};
MediaFacts parse_media_report(const std::string& report);
MediaFacts media_facts(const std::string& ffmpeg, const std::string& file, const std::string& scratch_dir);

// What the test FFmpeg reports while decoding every frame of a clip, timestamp notes aside.
std::string decode_errors(const std::string& clip, const std::string& scratch_dir);

// FFmpeg's own word on where a file starts: the "start: " of the "Duration:" line of its report.
std::optional<double> start_time_from_report(std::string_view report);
std::optional<double> ffmpeg_start_time(const std::string& ffmpeg, const std::string& file,
                                        const std::string& scratch_dir);

// One MPEG-TS packet starting a PES of `pid` stamped `pts` (90 kHz), as a muxer writes it.
std::string pes_packet(std::uint16_t pid, std::uint64_t pts, bool video);

}  // namespace mv::test
