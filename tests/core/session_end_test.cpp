// A session's end and the saves that read its buffer folder, on both hosts with their FFmpeg: the folder
// stays until the save has its clip, and only then goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "actions/actions.h"
#include "capture/save_clip.h"
#include "capture/session.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

// Ten seconds of noise with sound, cut into two-second video and audio segments as the capture writes them.
void make_buffer(const std::string& folder) {
    ASSERT_TRUE(platform::create_dirs(folder));
    auto run = test::run_program(
        {test::test_ffmpeg(), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc2=size=320x180:rate=25:d=10,noise=alls=60:allf=t", "-f", "lavfi", "-i", "sine=frequency=440:d=10",
         "-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-f", "segment", "-segment_time", "2",
         "-segment_format", "mpegts", platform::path_join(folder, "seg%03d.ts"), "-map", "1:a", "-c:a", "aac", "-f",
         "segment", "-segment_time", "2", "-segment_format", "mpegts", platform::path_join(folder, "aud%03d.ts")},
        platform::path_parent(folder));
    ASSERT_EQ(run.code, 0) << run.err;
}

// The game ends right after the press: its session is stopped and ends while the save reads the segments.
TEST(SessionEnd, TheBufferFolderStaysUntilTheSaveReadingItHasItsClip) {
    test::TempDir dir;
    const std::string buffer = dir.file("mirevolt-buffer");
    make_buffer(buffer);
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    Recording recording;
    recording.clip_seconds = 6;
    capture_session_slot().with([&](std::optional<CaptureSession>& s) {
        s = CaptureSession{buffer, "Jogo", recording, dir.file("clips"), stop, std::make_shared<ChildSlot>()};
    });
    RuntimeState runtime;
    runtime.current_game = CurrentGame{"Jogo", "jogo.exe", "C:\\jogo.exe", 42, 1};
    test::RecordingApp app(Settings{}, runtime, test::test_ffmpeg());

    run_action(app.app(), Action::SaveClip);
    ASSERT_TRUE(test::wait_until([&] { return saves_reading(buffer) > 0 || saves_in_progress() == 0; }, 30s));
    stop->store(true);
    end_session_folder(buffer);  // as the capture thread ends the session
    EXPECT_EQ(saves_reading(buffer), 0) << "the folder went while a save still read it";
    EXPECT_FALSE(platform::exists(buffer));
    capture_session_slot().with([](std::optional<CaptureSession>& s) { s.reset(); });
    ASSERT_TRUE(test::wait_until([] { return saves_in_progress() == 0; }, 60s));

    const auto seen = app.observed();
    ASSERT_EQ(seen.notices.size(), 1u);
    const auto clip = app.state().runtime.copy().last_clip;
    ASSERT_TRUE(clip);
    const auto facts = test::media_facts(test::test_ffmpeg(), *clip, dir.path());
    ASSERT_TRUE(facts.duration);
    EXPECT_TRUE(seen.notices[0].starts_with("Clipe salvo (" + std::to_string(static_cast<int>(*facts.duration + 0.5)) +
                                            " s): "))
        << seen.notices[0] << " for a file of " << *facts.duration << " s";
    EXPECT_GE(*facts.duration, 5.0);
    EXPECT_EQ(facts.video_streams, 1);
    EXPECT_EQ(facts.audio_titles.size(), 1u) << "the buffer's one sound stream";
}

}  // namespace
}  // namespace mv
