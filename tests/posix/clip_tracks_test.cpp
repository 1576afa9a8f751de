// Where each track of a saved clip and of a recording starts, on a live buffer of game-like content
// (fresh noise in every frame) with a mix and two stems: every track begins with the video's first
// frame. Debian's FFmpeg, the synthetic picture and sound.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <thread>

#include "actions/actions.h"
#include "app.h"
#include "capture/capture_loop.h"
#include "capture/clip_assembly.h"
#include "capture/save_clip.h"
#include "capture/session.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "posix/noisy_capture.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
// One AAC frame at 48 kHz: a track may begin with the first frame at or after the picture's start.
constexpr double kAudioFrame = 1024.0 / 48000.0;

struct StreamStart {
    std::string type;
    double start = 0;
};

// Every stream of a media file with where it starts, as ffprobe reads it.
std::vector<StreamStart> stream_starts(const std::string& file) {
    platform::ProcessOptions o;
    o.argv = {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_type,start_time", "-of", "csv=p=0", file};
    o.stdout_pipe = true;
    auto p = platform::start_process(o);
    if (!p) return {};
    std::istringstream out(p->read_stdout_all());
    p->wait_for(30s);
    std::vector<StreamStart> starts;
    for (std::string line; std::getline(out, line);) {
        char type[16] = {};
        double start = 0;
        if (std::sscanf(line.c_str(), "%15[a-z],%lf", type, &start) == 2) starts.push_back({type, start});
    }
    return starts;
}

// The tracks' starts against the video's, for the failure message.
std::string describe(const std::vector<StreamStart>& starts) {
    std::string out;
    for (const auto& s : starts) out += s.type + "@" + std::to_string(s.start) + " ";
    return out;
}

void expect_tracks_start_with_the_video(const std::string& file, std::size_t audio_streams) {
    const auto starts = stream_starts(file);
    ASSERT_EQ(starts.size(), 1 + audio_streams) << file;
    ASSERT_EQ(starts[0].type, "video") << file;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        EXPECT_EQ(starts[i].type, "audio");
        EXPECT_LE(std::fabs(starts[i].start - starts[0].start), kAudioFrame + 0.0005)
            << "track " << i << " of " << platform::path_file_name(file) << ": " << describe(starts);
    }
}

class ClipTracks : public test::NoisyCapture {
protected:
    void SetUp() override {
        start_program(4, 30);
        capture_synthetic_noise();
    }

    bool notice_starting(const std::string& prefix) {
        for (const auto& n : program->observed().notices) {
            if (n.starts_with(prefix)) return true;
        }
        return false;
    }
};

TEST_F(ClipTracks, EveryTrackOfTenClipsInARowAndOfARecordingStartsWithTheVideo) {
    start_buffer(program->app());
    ASSERT_TRUE(test::wait_until([&] { return list_segments(buffer_dir(), "seg").size() >= 4; }, 60s));

    // Saves at moments that fall anywhere within the segments, so that each clip's first segment
    // begins at another point of the sound's packets.
    std::vector<std::string> clips;
    for (int i = 0; i < 10; ++i) {
        save_clip_thread(program->app());
        const std::string clip = program->state().runtime.copy().last_clip.value_or("");
        ASSERT_FALSE(clip.empty()) << ::testing::PrintToString(program->observed().notices);
        if (clips.empty() || clips.back() != clip) clips.push_back(clip);
        std::this_thread::sleep_for(std::chrono::milliseconds(230 + 170 * (i % 3)));
    }
    EXPECT_FALSE(notice_starting("Clipe não salvo")) << ::testing::PrintToString(program->observed().notices);
    ASSERT_EQ(clips.size(), 10u);
    for (const auto& clip : clips) expect_tracks_start_with_the_video(clip, 3);

    run_action(program->app(), Action::ToggleRecording);
    std::this_thread::sleep_for(3s);
    run_action(program->app(), Action::ToggleRecording);
    ASSERT_TRUE(test::wait_until([&] { return notice_starting("Gravação salva") || notice_starting("Gravação não salva"); },
                                 60s));
    const std::string recording = program->state().runtime.copy().last_clip.value_or("");
    ASSERT_NE(recording.find("_gravacao"), std::string::npos) << ::testing::PrintToString(program->observed().notices);
    expect_tracks_start_with_the_video(recording, 3);
}

}  // namespace
}  // namespace mv
