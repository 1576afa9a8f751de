// The planner on the Linux host: processes from /proc (parents included, names lower-cased), sessions
// from the synthetic audio world.
#include <gtest/gtest.h>

#include <filesystem>

#include "capture/audio_plan.h"
#include "platform/process.h"
#include "support/audio_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

TEST(AudioPlanPosix, PlansRealProcessesFromTheirNames) {
    test::TempDir tmp;
    const test::NamedProgram chat(tmp, "chat"), media(tmp, "Player\xC3\x89");  // upper case, not ASCII
    ASSERT_TRUE(chat.pid() && media.pid());
    const std::string id = std::to_string(platform::current_pid());

    platform::SyntheticWorld world;
    world.default_id = "speakers";
    world.sessions = {{"speakers", platform::current_pid(), true}, {"headset", media.pid(), true}};
    test::ScopedAudioWorld scoped(world);

    AudioCaptureJob job;
    job.stems = {Stem::Game, Stem::Chat, Stem::Other};
    job.game_name = "Meu Jogo";
    job.game_pid = platform::current_pid();
    job.routes = {{chat.exe(), "chat"}, {"player\xC3\xA9" + id, "media"}};
    const AudioSourcePlan plan = plan_audio_sources(job);

    // The chat program is the game's child: still its own entry on the Chat stem.
    EXPECT_EQ(plan.stems.entries[1], (std::vector<PlanEntry>{{chat.pid(), chat.exe()}}));
    // The player plays on the headset: that endpoint is captured instead of the process.
    EXPECT_TRUE(plan.stems.entries[2].empty());
    EXPECT_EQ(plan.stems.endpoints[2], "headset");
    // The player descends from the game too, so its session on the headset counts as the game's: the
    // Game stem takes the headset and drops the game's own entry, whose tree plays there.
    EXPECT_EQ(plan.stems.endpoints[0], "headset");
    EXPECT_TRUE(plan.stems.entries[0].empty());
    EXPECT_TRUE(plan.game_active);
    EXPECT_EQ(plan.active_apps.at(std::nullopt), std::vector<std::string>{"Meu Jogo"});
    EXPECT_EQ(plan.active_apps.at(std::string("headset")), std::vector<std::string>{"Player\xC3\xA9" + id});

}

}  // namespace
}  // namespace mv
