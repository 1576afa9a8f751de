#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "audio/audio.h"
#include "audio/mixer_engine.h"
#include "platform/mixer_table.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using platform::MixerTable;

// The engine on its own thread over a table, reached only through its channel as the commands reach it.
// The table's new-session notice goes into the same channel, as on_session_created does.
class EngineRun {
public:
    explicit EngineRun(Mixer mixer, MixerTable& table) : table_(table) {
        auto [tx, rx] = make_channel<AudioCommand>();
        tx_.emplace(tx);
        thread_ = std::thread([this, mixer = std::move(mixer), rx = std::move(rx)]() mutable {
            auto backend = table_.connect([this] {
                if (tx_) tx_->send({AudioCommand::SessionCreated{}});
            });
            started_ = true;
            serve_audio_commands(*backend, std::move(mixer), rx);
        });
        // Sessions added by a test after this point come with their notice.
        test::wait_until([&] { return started_.load(); });
    }
    ~EngineRun() { stop(); }

    void send(AudioCommand command) { tx_->send(std::move(command)); }
    std::optional<MixerSnapshot> snapshot() {
        auto [reply_tx, reply_rx] = make_channel<MixerSnapshot>();
        send({AudioCommand::Snapshot{reply_tx}});
        return reply_rx.recv_for(30s);
    }
    // Dropping the last sender ends the engine's loop; the thread then returns.
    void stop() {
        tx_.reset();
        if (thread_.joinable()) thread_.join();
    }

private:
    MixerTable& table_;
    std::optional<Sender<AudioCommand>> tx_;
    std::atomic<bool> started_{false};
    std::thread thread_;
};

Mixer mixer_with(float media_volume, float chat_volume) {
    Mixer m = default_mixer();
    m.media.volume = media_volume;
    m.chat.volume = chat_volume;
    return m;
}

TEST(AudioEngine, MixesAtStartThenOnUpdateAndAnswersSnapshotsInOrder) {
    MixerTable table;
    table.set_process(7, {"C:\\Spotify\\Spotify.exe", 1});
    const auto spotify = table.add_session({.pid = 7, .peak = 0.5f});
    EngineRun engine(mixer_with(0.6f, 0.3f), table);
    EXPECT_TRUE(test::wait_until([&] { return table.session(spotify).volume == 0.6f; }));

    auto snap = engine.snapshot();
    ASSERT_TRUE(snap);
    ASSERT_EQ(snap->apps.size(), 1u);
    EXPECT_EQ(snap->apps[0].channel, "media");

    // Moving spotify.exe to chat: the next pass gives it the chat strip, the next snapshot lists it there.
    Mixer moved = mixer_with(0.6f, 0.3f);
    moved.routes["spotify.exe"] = "chat";
    engine.send({AudioCommand::Update{moved}});
    snap = engine.snapshot();  // handled after the update
    ASSERT_TRUE(snap);
    EXPECT_FLOAT_EQ(table.session(spotify).volume, 0.3f);
    EXPECT_EQ(snap->apps.at(0).channel, "chat");
    EXPECT_EQ(snap->peaks, (std::map<std::string, float>{{"chat", 0.5f}, {"all", 0.5f}}));
}

TEST(AudioEngine, NewSessionGetsTheMixAfterItsNotice) {
    MixerTable table;
    EngineRun engine(mixer_with(0.25f, 1.0f), table);
    table.set_process(9, {"C:\\VLC\\vlc.exe", 1});
    const auto vlc = table.add_session({.pid = 9});
    EXPECT_TRUE(test::wait_until([&] { return table.session(vlc).volume == 0.25f; }));
}

TEST(AudioEngine, SetMicActsOnTheCurrentMicrophoneBeforeALaterSnapshot) {
    MixerTable table;
    EngineRun engine(default_mixer(), table);

    engine.send({AudioCommand::SetMic{0.5f, true}});  // no microphone yet: nothing happens
    auto snap = engine.snapshot();
    ASSERT_TRUE(snap);
    EXPECT_FALSE(snap->mic);

    table.set_microphone(MixerTable::Mic{0.2f, false, 0.4f});
    engine.send({AudioCommand::SetMic{1.7f, true}});
    snap = engine.snapshot();
    ASSERT_TRUE(snap && snap->mic);
    EXPECT_FLOAT_EQ(snap->mic->volume, 1.0f);
    EXPECT_TRUE(snap->mic->muted);
    EXPECT_FLOAT_EQ(snap->mic->peak, 0.4f);
}

// After a command that leaves more than 512 processes cached the cache starts empty, so a process's
// image is read again; at 512 it is kept.
TEST(AudioEngine, CacheIsEmptiedOncePastItsLimit) {
    for (const std::uint32_t processes : {512u, 513u}) {
        MixerTable table;
        for (std::uint32_t pid = 1; pid <= processes; ++pid) {
            table.set_process(pid, {"C:\\p\\app" + std::to_string(pid) + ".exe", pid});
            table.add_session({.pid = pid});
        }
        EngineRun engine(default_mixer(), table);
        ASSERT_TRUE(engine.snapshot());
        table.set_process(1, {"C:\\p\\renamed.exe", 1});
        const auto snap = engine.snapshot();
        ASSERT_TRUE(snap);
        const bool reread = snap->apps.back().exe == "renamed.exe";
        EXPECT_EQ(reread, processes > kExeCacheLimit) << processes << " processes";
    }
}

TEST(AudioEngine, EndsWhenEverySenderIsGone) {
    MixerTable table;
    auto [tx, rx] = make_channel<AudioCommand>();
    std::thread engine([&table, rx = std::move(rx)]() mutable {
        auto backend = table.connect([] {});
        serve_audio_commands(*backend, default_mixer(), rx);
    });
    {
        auto keep = std::move(tx);
    }
    engine.join();  // returns only because the loop ended
}

TEST(Channel, ClosesForTheReceiverAndRefusesSendsWithoutOne) {
    auto [tx, rx] = make_channel<int>();
    {
        auto copy = tx;
        copy.send(1);
    }
    EXPECT_EQ(rx.recv_or_closed(), 1);
    {
        auto gone = std::move(tx);
    }
    EXPECT_EQ(rx.recv_or_closed(), std::nullopt);
    EXPECT_EQ(rx.recv_for(30s), std::nullopt);  // at once, not after the wait

    // A receiver that goes away drops its queue; a reply sender inside an unanswered request goes with
    // it, so the requester learns at once that no answer will come.
    auto [req_tx, req_rx] = make_channel<Sender<int>>();
    auto [reply_tx, reply_rx] = make_channel<int>();
    EXPECT_TRUE(req_tx.send(reply_tx));
    {
        auto gone = std::move(reply_tx);
        auto engine = std::move(req_rx);
    }
    auto [other_tx, other_rx] = make_channel<int>();
    EXPECT_FALSE(req_tx.send(other_tx));
    EXPECT_EQ(reply_rx.recv_for(30s), std::nullopt);
}

}  // namespace
}  // namespace mv
