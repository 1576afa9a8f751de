#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <thread>

#include "audio/audio.h"
#include "log.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

std::optional<MixerSnapshot> ask_snapshot(const Sender<AudioCommand>& tx) {
    auto [reply_tx, reply_rx] = make_channel<MixerSnapshot>();
    tx.send({AudioCommand::Snapshot{reply_tx}});
    return reply_rx.recv_for(30s);
}

// Wine here has no sound device: the engine still starts on Core Audio, answers and ends cleanly.
TEST(AudioEngineWin, RunsWithoutAnyAudioDevice) {
    test::ScopedAppEnv env;
    auto [tx, rx] = make_channel<AudioCommand>();
    std::thread engine([rx = std::move(rx)]() mutable { run_audio_engine(default_mixer(), std::move(rx)); });

    auto snap = ask_snapshot(tx);
    ASSERT_TRUE(snap) << "the engine did not answer";
    EXPECT_TRUE(snap->apps.empty());
    EXPECT_TRUE(snap->peaks.empty());
    EXPECT_FALSE(snap->mic);

    tx.send({AudioCommand::SetMic{0.5f, true}});
    tx.send({AudioCommand::SessionCreated{}});
    Mixer louder = default_mixer();
    louder.master.volume = 0.5f;
    tx.send({AudioCommand::Update{louder}});
    snap = ask_snapshot(tx);
    ASSERT_TRUE(snap) << "the engine did not survive its commands";
    EXPECT_EQ(mixer_snapshot_json(*snap), R"({"apps":[],"peaks":{},"mic":null})");

    {
        auto last = std::move(tx);
    }
    engine.join();
    EXPECT_FALSE(test::log_has("audio:"));
}

// A thread already in the single-threaded apartment can't enter the multithreaded one: the engine
// logs it once and ends, and a request sent afterwards learns at once that no answer will come.
TEST(AudioEngineWin, EndsWithOneLogLineWhenComRefusesTheApartment) {
    test::ScopedAppEnv env;
    auto [tx, rx] = make_channel<AudioCommand>();
    std::thread engine([rx = std::move(rx)]() mutable {
        const HRESULT sta = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        run_audio_engine(default_mixer(), std::move(rx));
        if (SUCCEEDED(sta)) CoUninitialize();
    });
    engine.join();

    const auto log = test::read_text(log_path());
    EXPECT_NE(log.find("] audio: CoInitializeEx falhou\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("audio:"), log.rfind("audio:")) << log;

    auto [reply_tx, reply_rx] = make_channel<MixerSnapshot>();
    EXPECT_FALSE(tx.send({AudioCommand::Snapshot{std::move(reply_tx)}}));
    EXPECT_EQ(reply_rx.recv_for(30s), std::nullopt);
}

}  // namespace
}  // namespace mv
