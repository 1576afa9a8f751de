// A clip asked for just before the game ends, on the real capture of a game of fresh noise with Debian's
// FFmpeg: the session's end leaves the buffer folder to the save that reads it, so the clip is kept whole.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "actions/actions.h"
#include "capture/clip_assembly.h"
#include "capture/save_clip.h"
#include "capture/session.h"
#include "log.h"
#include "platform/fs.h"
#include "posix/noisy_capture.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

// Six-second clips of noise at 30 frames a second, the game and microphone stems.
class SaveAtGameEnd : public test::NoisyCapture {
protected:
    void SetUp() override {
        start_program(6, 30);
        capture_synthetic_noise();
    }
};

// The game's exit watcher stops the session (stop_buffer) a moment after the press: the clip is still
// saved, decodes without error, holds the clip's length with its sound, and the buffer folder goes after.
TEST_F(SaveAtGameEnd, AClipAskedForJustBeforeTheGameEndsIsKeptWhole) {
    for (const auto delay : {50ms, 300ms, 1000ms}) {
        SCOPED_TRACE("game ended " + std::to_string(delay.count()) + " ms after the press");
        program->clear();
        start_buffer(program->app());
        // More than a clip's length of finished segments of both kinds.
        ASSERT_TRUE(test::wait_until(
            [&] { return list_segments(buffer_dir(), "seg").size() >= 5 && list_segments(buffer_dir(), "aud").size() >= 5; },
            120s))
            << test::read_text(log_path());

        run_action(program->app(), Action::SaveClip);
        std::this_thread::sleep_for(delay);
        stop_buffer();
        ASSERT_TRUE(test::wait_until([] { return !buffer_running() && saves_in_progress() == 0; }, 120s));

        const auto seen = program->observed();
        ASSERT_EQ(seen.notices.size(), 1u) << ::testing::PrintToString(seen.logs);
        const auto clip = program->state().runtime.copy().last_clip;
        ASSERT_TRUE(clip && platform::is_file(*clip));
        const auto facts = test::media_facts(test::kDebianFfmpeg, *clip, env.dir().path());
        ASSERT_TRUE(facts.duration);
        EXPECT_TRUE(seen.notices[0].starts_with("Clipe salvo (" + std::to_string(static_cast<int>(*facts.duration + 0.5)) +
                                                " s): "))
            << seen.notices[0] << " for a file of " << *facts.duration << " s";
        EXPECT_GE(*facts.duration, 5.0);
        EXPECT_EQ(facts.video_streams, 1);
        EXPECT_EQ(facts.audio_titles.size(), 3u) << "the mix, the game and the microphone";
        EXPECT_EQ(test::decode_errors(*clip, env.dir().path()), "");
        EXPECT_FALSE(platform::exists(buffer_dir())) << "the session's end removes its folder once the save is done";
        EXPECT_FALSE(platform::exists(*clip + ".part"));
    }
}

}  // namespace
}  // namespace mv
