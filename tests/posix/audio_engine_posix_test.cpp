#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/audio.h"
#include "platform/mixer_table.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

// The program's own engine entry on Linux runs on the stand-in table.
TEST(AudioEnginePosix, ProgramEngineServesTheStandInTable) {
    auto& table = platform::stand_in_mixer_table();
    table.set_process(4242, {"/opt/apps/Discord.exe", 1});
    const auto discord = table.add_session({.pid = 4242, .peak = 0.3f});
    table.set_microphone(platform::MixerTable::Mic{0.9f, false, 0.1f});

    Mixer mixer = default_mixer();
    mixer.chat.volume = 0.5f;
    auto [tx, rx] = make_channel<AudioCommand>();
    std::thread engine([mixer, rx = std::move(rx)]() mutable { run_audio_engine(mixer, std::move(rx)); });

    auto [reply_tx, reply_rx] = make_channel<MixerSnapshot>();
    tx.send({AudioCommand::Snapshot{reply_tx}});
    const auto snap = reply_rx.recv_for(30s);
    ASSERT_TRUE(snap);
    EXPECT_EQ(mixer_snapshot_json(*snap),
              R"({"apps":[{"exe":"discord.exe","channel":"chat","peak":0.3}],"peaks":{"all":0.3,"chat":0.3},)"
              R"("mic":{"volume":0.9,"muted":false,"peak":0.1}})");
    EXPECT_FLOAT_EQ(table.session(discord).volume, 0.5f);

    {
        // Moving the only sender into this scope drops it at the brace, so the join below can
        // return once the engine stops.
        auto last = std::move(tx);
    }
    engine.join();
    // The table outlives this test, so its session and microphone are cleared for later ones.
    table.set_session(discord, {.state = platform::SessionState::expired});
    table.set_microphone(std::nullopt);
}

}  // namespace
}  // namespace mv
