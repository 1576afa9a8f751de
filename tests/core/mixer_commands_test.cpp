/*
 * Tests the mixer commands as the front end calls them through a CommandBench. A fake engine
 * serves the process-wide AUDIO_SENDER channel in their place. The commands send AudioCommand
 * messages; under its mutex the fake records each one as a short text and, for a snapshot, replies
 * with a fixed MixerSnapshot unless answering is off. The fake is shared by every test, so each
 * test clears the record with taken() first. The engine thread may handle a message after the
 * command has returned, so tests poll with wait_until before they read the record.
 */
#include <gtest/gtest.h>

#include <thread>

#include "audio/audio.h"
#include "platform/fs.h"
#include "settings/settings_encode.h"
#include "settings/settings_file.h"
#include "support/command_support.h"

namespace mv {
namespace {

// An engine that records what it receives and answers snapshots while `answer` holds. It takes the
// process-wide audio channel once, for every test of this program.
struct FakeEngine {
    std::mutex mu;
    std::vector<std::string> seen;
    bool answer = true;

    static FakeEngine& get() {
        // A function-local static runs this setup on the first call only. The engine is never
        // freed and is served by a detached thread for the rest of the program.
        static FakeEngine& engine = *[] {
            auto* e = new FakeEngine;
            auto [tx, rx] = make_channel<AudioCommand>();
            if (!AUDIO_SENDER.set(tx)) ADD_FAILURE() << "audio channel already taken";
            // The receiver is moved into the thread; serve never returns, so the thread lives
            // until the process exits.
            std::thread([e, rx = std::move(rx)]() mutable { e->serve(rx); }).detach();
            return e;
        }();
        return engine;
    }

    void serve(Receiver<AudioCommand>& rx) {
        for (;;) {
            AudioCommand command = rx.recv();
            // The lock is taken only after recv returns, so taken() and set_answer never wait on
            // an idle engine.
            std::lock_guard lock(mu);
            if (auto* snap = std::get_if<AudioCommand::Snapshot>(&command.message)) {
                seen.push_back("snapshot");
                // The reply is never sent, so the command side waits out its timeout and answers
                // with the empty snapshot.
                if (!answer) continue;
                MixerSnapshot s;
                s.apps = {AppLevel{"chrome.exe", "media", 0.6f}, AppLevel{"discord.exe", "chat", 0.1f}};
                s.peaks = {{"media", 0.6f}, {"chat", 0.1f}, {"all", 0.6f}};
                s.mic = MicState{1.0f, false, 0.0f};
                snap->reply.send(std::move(s));
            } else if (auto* update = std::get_if<AudioCommand::Update>(&command.message)) {
                // Only the game strip's volume is recorded; std::to_string prints six decimals, so
                // 0.5 reads "0.500000".
                seen.push_back("update " + std::to_string(update->mixer.game.volume));
            } else if (auto* mic = std::get_if<AudioCommand::SetMic>(&command.message)) {
                seen.push_back("mic " + std::to_string(mic->volume) + (mic->muted ? " muted" : ""));
            }
        }
    }

    std::vector<std::string> taken() {
        std::lock_guard lock(mu);
        // exchange hands back the record and leaves it empty, so later reads see only newer
        // messages.
        return std::exchange(seen, {});
    }
    void set_answer(bool on) {
        std::lock_guard lock(mu);
        answer = on;
    }
};

TEST(MixerCommands, SnapshotAnswersTheEnginesPictureOrTheEmptyOneAfterTheWait) {
    FakeEngine& engine = FakeEngine::get();
    test::CommandBench bench;
    auto seen = bench.call("mixer_snapshot");
    // The peaks come out in key order, not in the order the fake filled them, and 0.6f prints as
    // 0.6.
    EXPECT_EQ(seen.text,
              R"({"apps":[{"exe":"chrome.exe","channel":"media","peak":0.6},)"
              R"({"exe":"discord.exe","channel":"chat","peak":0.1}],"peaks":{"all":0.6,"chat":0.1,"media":0.6},)"
              R"("mic":{"volume":1.0,"muted":false,"peak":0.0}})");
    engine.set_answer(false);
    seen = bench.call("mixer_snapshot");
    engine.set_answer(true);
    EXPECT_EQ(seen.text, R"({"apps":[],"peaks":{},"mic":null})");
    // Both requests reached the engine, including the one it left unanswered.
    EXPECT_EQ(engine.taken(), (std::vector<std::string>{"snapshot", "snapshot"}));
}

TEST(MixerCommands, SetMicPassesTheValueUnclamped) {
    FakeEngine& engine = FakeEngine::get();
    // Drops messages left over from earlier tests that share the fake.
    engine.taken();
    test::CommandBench bench;
    const Settings before = bench.state().settings.copy();
    // A volume above 1 reaches the engine as 1.7, not clamped to 1.
    EXPECT_EQ(bench.call("mixer_set_mic", R"({"volume":1.7,"muted":true})").text, "null");
    EXPECT_EQ(bench.call("mixer_set_mic", R"({"volume":1,"muted":false})").text, "null");
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(engine.mu);
        return engine.seen.size() == 2;
    }));
    EXPECT_EQ(engine.taken(), (std::vector<std::string>{"mic 1.700000 muted", "mic 1.000000"}));
    EXPECT_EQ(bench.state().settings.copy(), before);
}

TEST(MixerCommands, UpdateReplacesTheMixerWholeAndWritesOnlyWhenPersisting) {
    FakeEngine& engine = FakeEngine::get();
    engine.taken();
    // The starting routes differ from next's, so matching next afterwards shows that the routes
    // were replaced and not merged.
    test::CommandBench bench([](Settings& s) { s.mixer.routes = {{"spotify.exe", "media"}, {"discord.exe", "chat"}}; });
    Mixer next;
    next.game.volume = 0.5f;
    next.routes = {{"discord.exe", "aux"}};
    // The mixer's JSON is made by encoding a Settings that holds next. The text after "mixer": (8
    // characters) is cut out, and the last character, the settings object's closing brace, is
    // dropped.
    const std::string mixer_json = settings_to_compact_json(Settings{Recording{}, Storage{}, Hotkeys{}, General{}, {}, next});
    const std::string mixer_value = mixer_json.substr(mixer_json.find(R"("mixer":)") + 8);
    const std::string mixer_only = mixer_value.substr(0, mixer_value.size() - 1);

    EXPECT_EQ(bench.call("mixer_update", R"({"persist":false,"mixer":)" + mixer_only + "}").text, "null");
    EXPECT_EQ(bench.state().settings.copy().mixer, next);
    // With persist false nothing is written, so no settings file exists.
    EXPECT_FALSE(platform::exists(settings_path()));
    EXPECT_TRUE(bench.events().empty());  // a live step announces nothing

    next.chatmix = 0.25f;
    const std::string with_chatmix = R"({"persist":true,"mixer":)" + mixer_only + "}";
    auto doc = with_chatmix;
    // The encoding writes the default chatmix as 0.0; replacing those 13 characters sends 0.25,
    // which matches next.chatmix.
    doc.replace(doc.find(R"("chatmix":0.0)"), 13, R"("chatmix":0.25)");
    EXPECT_EQ(bench.call("mixer_update", doc).text, "null");
    EXPECT_EQ(bench.state().settings.copy().mixer, next);
    // Reading the file back shows that the persisted call stored the same mixer.
    EXPECT_EQ(load_settings().mixer, next);
    // The stored mix is announced, so that other open pages show it.
    EXPECT_EQ(bench.events(), std::vector<std::string>{"state-changed null"});
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(engine.mu);
        return engine.seen.size() == 2;
    }));
    // One update per call reached the engine, whether or not it was persisted.
    EXPECT_EQ(engine.taken(), (std::vector<std::string>{"update 0.500000", "update 0.500000"}));
}

}  // namespace
}  // namespace mv
