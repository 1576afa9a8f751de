/*
 * Tests the mixer engine against an in-memory MixerTable that stands in for the system's audio
 * sessions and microphone. MixFixture connects a backend to the table and builds a MixerState over
 * it; its add registers a process and a session, keyed by the executable's file name.
 * channel_for_app chooses an app's channel, and apply_mix writes each session's volume and mute
 * from the strips, master and chat mix. list_audio_sessions decides which sessions count and names
 * them through a per-process cache. take_snapshot gathers per-app and per-channel peaks, and
 * mixer_snapshot_json encodes the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/mixer_engine.h"
#include "game_detect/game_detect.h"
#include "platform/mixer_table.h"

namespace mv {
namespace {

using platform::MixerTable;
using platform::SessionState;

// All defaults: no apps, no peaks and no microphone.
const MixerSnapshot kEmptySnapshot{};

TEST(ChannelForApp, RouteThenKnownGameThenMaster) {
    struct Case {
        Routes routes;
        std::string exe;
        std::string channel;
    };
    // A route's text is returned exactly as written, even when no strip has that name.
    const Case cases[] = {
        {{{"discord.exe", "chat"}}, "discord.exe", "chat"},
        {{{"discord.exe", "chat"}}, "Discord.exe", "master"},  // names compare exactly
        {{{"cs2.exe", "media"}}, "cs2.exe", "media"},          // a route beats the known-games table
        {{{"notes.exe", "master"}}, "notes.exe", "master"},
        {{{"notes.exe", "speakers"}}, "notes.exe", "speakers"},  // an unknown text is kept as it is
        {{}, "notepad.exe", "master"},
    };
    for (const auto& c : cases) EXPECT_EQ(channel_for_app(c.routes, c.exe), c.channel) << c.exe;
}

TEST(ChannelForApp, KnownGameWithoutRouteIsGame) {
    // The answer depends on the known-games data, so the test is skipped when cs2.exe is not
    // listed.
    if (!known_game("cs2.exe")) GTEST_SKIP() << "the known-games table is not in this build";
    EXPECT_EQ(channel_for_app({}, "cs2.exe"), "game");
    EXPECT_EQ(channel_for_app({{"cs2.exe", "chat"}}, "cs2.exe"), "chat");
}

// A table with one session per channel, each of its own process, and an engine state over it.
struct MixFixture {
    MixerTable table;
    std::unique_ptr<platform::MixerBackend> backend = table.connect([] {});
    // Members are built in declaration order, so backend already exists when state takes a
    // reference to it.
    MixerState state{Mixer{}, *backend, {}};
    std::map<std::string, std::size_t> session_of;  // by executable

    // The process's creation time is 1000 + pid. Re-registering a pid with that time therefore
    // reads as the same process, and any other time as a reused id.
    std::size_t add(std::uint32_t pid, const std::string& image, MixerTable::Session session = {}) {
        table.set_process(pid, {image, 1000 + pid});
        session.pid = pid;
        const auto index = table.add_session(session);
        // The key is the part after the last backslash or slash, with its case kept; a later
        // session under the same name replaces the stored index.
        session_of[image.substr(image.find_last_of("\\/") + 1)] = index;
        return index;
    }
    MixerTable::Session of(const std::string& exe) const { return table.session(session_of.at(exe)); }
};

// Each strip is scaled by master: game 0.5 × 0.8 = 0.4, chat 0.8, media 0.48, aux 0.24, and an
// unrouted app gets master alone, 0.8.
Mixer worked_mixer(float chatmix) {
    Mixer m;
    m.master.volume = 0.8f;
    m.game.volume = 0.5f;
    m.chat.volume = 1.0f;
    m.media.volume = 0.6f;
    m.aux.volume = 0.3f;
    m.chatmix = chatmix;
    m.routes = {{"game.exe", "game"}, {"talk.exe", "chat"}, {"music.exe", "media"}, {"extra.exe", "aux"},
                {"routed-master.exe", "master"}, {"odd.exe", "speakers"}};
    return m;
}

TEST(ApplyMix, SetsEverySessionFromItsStripMasterAndChatMix) {
    struct Case {
        const char* name;
        Mixer mixer;
        // game, chat, media, aux, unrouted; then the mute of each
        float levels[5];
        bool muted[5];
    };
    auto with = [](float chatmix, auto change) {
        Mixer m = worked_mixer(chatmix);
        change(m);
        return m;
    };
    // A positive chat mix scales game by 1 − chatmix (0.4 gives 0.5 × 0.8 × 0.6 = 0.24). A
    // negative one scales chat by 1 + chatmix (−0.5 gives 0.8 × 0.5 = 0.4). The factor stops at 0,
    // so 1.5 leaves game at 0.
    const Case cases[] = {
        {"balanced", worked_mixer(0.0f), {0.4f, 0.8f, 0.48f, 0.24f, 0.8f}, {}},
        {"chat mix 0.4 lowers game", worked_mixer(0.4f), {0.24f, 0.8f, 0.48f, 0.24f, 0.8f}, {}},
        {"chat mix -0.5 lowers chat", worked_mixer(-0.5f), {0.4f, 0.4f, 0.48f, 0.24f, 0.8f}, {}},
        {"chat mix 1 silences game", worked_mixer(1.0f), {0.0f, 0.8f, 0.48f, 0.24f, 0.8f}, {}},
        {"chat mix 1.5 clamps game at 0", worked_mixer(1.5f), {0.0f, 0.8f, 0.48f, 0.24f, 0.8f}, {}},
        {"master above 1 clamps",
         with(0.0f, [](Mixer& m) { m.master.volume = 1.2f;
                       // Master 1.2 is applied unclamped and only the product is capped: aux
                       // becomes 0.3 × 1.2 = 0.36, while chat, media and unrouted apps stop at 1.
                       m.media.volume = 1.0f; }),
         {0.6f, 1.0f, 1.0f, 0.36f, 1.0f},
         {}},
        {"master muted mutes all", with(0.0f, [](Mixer& m) { m.master.muted = true; }),
         {0.4f, 0.8f, 0.48f, 0.24f, 0.8f}, {true, true, true, true, true}},
        {"a muted strip keeps its level", with(0.0f, [](Mixer& m) { m.chat.volume = 0.7f;
             // The muted chat strip still gets its level written, 0.7 × 0.8 = 0.56, and only its
             // own sessions are muted.
             m.chat.muted = true; }),
         {0.4f, 0.56f, 0.48f, 0.24f, 0.8f}, {false, true, false, false, false}},
        {"negative volumes clamp at 0", with(0.0f, [](Mixer& m) { m.aux.volume = -1.0f; }),
         {0.4f, 0.8f, 0.48f, 0.0f, 0.8f}, {}},
    };
    for (const auto& c : cases) {
        MixFixture f;
        // Game.exe follows the lower-case "game.exe" route, so routing sees the name lower-cased,
        // while the fixture's key keeps the image's case.
        f.add(11, "C:\\Games\\Game.exe");
        f.add(12, "C:\\Apps\\talk.exe");
        f.add(13, "C:\\Apps\\music.exe");
        f.add(14, "C:\\Apps\\extra.exe");
        f.add(15, "C:\\Apps\\plain.exe");
        f.add(16, "C:\\Apps\\routed-master.exe");
        f.add(17, "C:\\Apps\\odd.exe");
        f.state.mixer = c.mixer;
        apply_mix(f.state);
        const char* exes[] = {"Game.exe", "talk.exe", "music.exe", "extra.exe", "plain.exe"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(f.of(exes[i]).volume, c.levels[i], 1e-6) << c.name << ": " << exes[i];
            EXPECT_EQ(f.of(exes[i]).muted, c.muted[i]) << c.name << ": " << exes[i];
        }
        // "master" and a text that names no channel are mixed as unrouted.
        for (const char* exe : {"routed-master.exe", "odd.exe"}) {
            EXPECT_EQ(f.of(exe).volume, f.of("plain.exe").volume) << c.name << ": " << exe;
            EXPECT_EQ(f.of(exe).muted, f.of("plain.exe").muted) << c.name << ": " << exe;
        }
    }
}

TEST(ListAudioSessions, KeepsApplicationSessionsOnlyNamedByLowerCaseExecutable) {
    MixFixture f;
    const float untouched = 0.33f;
    // Every session starts at 0.33, so a session that apply_mix skips can be recognised because it
    // keeps that value.
    MixerTable::Session s{.volume = untouched};
    f.add(21, "C:\\Program Files\\Discord\\Discord.EXE", s);
    f.add(22, "C:\\Chrome\\chrome.exe", {.state = SessionState::inactive, .volume = untouched});
    f.add(23, "C:\\Old\\gone.exe", {.state = SessionState::expired, .volume = untouched});
    f.add(24, "C:\\Windows\\sounds.exe", {.system_sounds = true, .volume = untouched});
    f.add(25, "C:\\Chrome\\chrome.exe", s);  // a second process of the same program
    const auto no_pid = f.table.add_session({.pid = 0, .volume = untouched});
    const auto exited = f.table.add_session({.pid = 26, .volume = untouched});  // no such process

    std::vector<std::string> names;
    for (const auto& entry : list_audio_sessions(f.state)) names.push_back(entry.exe);
    // The inactive session still counts, and the two chrome.exe sessions are separate entries.
    // Expired and system-sound sessions, the pid-0 session and the one whose process is not found
    // are left out.
    EXPECT_EQ(names, (std::vector<std::string>{"discord.exe", "chrome.exe", "chrome.exe"}));
    // A failed lookup leaves no cache entry, so a later process under that id is looked up afresh.
    EXPECT_EQ(f.state.exe_cache.count(26), 0u);

    f.state.mixer.master.volume = 0.5f;
    apply_mix(f.state);
    // Only the listed sessions are written: with master 0.5 and no routes they get 0.5.
    EXPECT_FLOAT_EQ(f.table.session(0).volume, 0.5f);
    EXPECT_FLOAT_EQ(f.table.session(1).volume, 0.5f);
    EXPECT_FLOAT_EQ(f.table.session(4).volume, 0.5f);
    for (std::size_t skipped : {std::size_t{2}, std::size_t{3}, no_pid, exited}) {
        EXPECT_FLOAT_EQ(f.table.session(skipped).volume, untouched) << "session " << skipped;
    }
}

// A process id that Windows hands to another program must not keep the first program's name, or
// the new program would take over its routing, volume and mute.
TEST(ListAudioSessions, ReusedProcessIdIsNamedByItsNewProgram) {
    MixFixture f;
    f.state.mixer = worked_mixer(0.0f);
    f.add(30, "C:\\Apps\\music.exe");
    apply_mix(f.state);
    // music.exe is routed to media: 0.6 × 0.8 = 0.48.
    EXPECT_NEAR(f.table.session(0).volume, 0.48f, 1e-6);

    // music.exe ends; a chat program starts later under the same id.
    f.table.set_session(0, {.pid = 30, .state = SessionState::expired, .volume = 0.48f});
    // The same pid now has creation time 5000 instead of 1030, so the cached name no longer
    // matches and the image is read again.
    f.table.set_process(30, {"C:\\Apps\\talk.exe", 5000});
    const auto reused = f.table.add_session({.pid = 30});
    apply_mix(f.state);
    // The new session follows talk.exe's chat route, 1.0 × 0.8 = 0.8, instead of music's 0.48.
    EXPECT_NEAR(f.table.session(reused).volume, 0.8f, 1e-6);
    // The expired session is not listed, so the snapshot's only app is the new program.
    EXPECT_EQ(take_snapshot(f.state).apps.at(0).exe, "talk.exe");
}

TEST(ListAudioSessions, ProcessSeenBeforeIsServedFromTheCache) {
    MixFixture f;
    f.add(40, "C:\\Apps\\music.exe");
    ASSERT_EQ(list_audio_sessions(f.state).at(0).exe, "music.exe");
    // The same process (same creation time) is not asked for its image again.
    f.table.set_process(40, {"C:\\Apps\\renamed.exe", 1040});
    EXPECT_EQ(list_audio_sessions(f.state).at(0).exe, "music.exe");
}

TEST(Snapshot, OneEntryPerExecutableWithItsLoudestSessionAndChannelPeaks) {
    MixFixture f;
    f.state.mixer = default_mixer();
    f.add(51, "C:\\Chrome\\chrome.exe", {.peak = 0.2f});
    f.add(52, "C:\\Chrome\\chrome.exe", {.peak = 0.6f});
    f.add(53, "C:\\Discord\\Discord.exe", {.peak = 0.1f});
    f.add(54, "C:\\Apps\\Zed.exe", {.peak = std::nullopt});  // meter can't be read: 0.0
    // Zed.exe and zed.exe lower-case to one name and merge into one entry. That entry's peak ends
    // up 0.0, so the NaN reading does not carry through.
    f.add(55, "C:\\Apps\\zed.exe", {.peak = std::numeric_limits<float>::quiet_NaN()});
    f.add(56, "C:\\Apps\\a.exe", {.peak = 0.05f});

    const auto snap = take_snapshot(f.state);
    // Six sessions give four entries in name order, because the two chrome.exe sessions merge and
    // so do the two zed names.
    ASSERT_EQ(snap.apps.size(), 4u);
    const std::pair<const char*, const char*> order[] = {
        {"a.exe", "master"}, {"chrome.exe", "media"}, {"discord.exe", "chat"}, {"zed.exe", "master"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(snap.apps[i].exe, order[i].first);
        EXPECT_EQ(snap.apps[i].channel, order[i].second);
    }
    // An entry takes its loudest session: 0.6 out of chrome's 0.2 and 0.6.
    EXPECT_FLOAT_EQ(snap.apps[1].peak, 0.6f);
    EXPECT_FLOAT_EQ(snap.apps[2].peak, 0.1f);
    EXPECT_FLOAT_EQ(snap.apps[3].peak, 0.0f);
    // A channel's peak is its loudest app, so master is a.exe's 0.05 over zed's 0.0, and "all" is
    // the loudest overall.
    EXPECT_EQ(snap.peaks, (std::map<std::string, float>{{"media", 0.6f}, {"chat", 0.1f}, {"master", 0.05f}, {"all", 0.6f}}));
    // The table has no microphone, so the snapshot carries none.
    EXPECT_FALSE(snap.mic);
}

TEST(Snapshot, NoSessionsGiveNoPeaksAtAllAndTheMicAsTheDeviceAllows) {
    MixFixture f;
    // With no sessions even "all" is absent, not 0.
    auto snap = take_snapshot(f.state);
    EXPECT_TRUE(snap.apps.empty());
    EXPECT_TRUE(snap.peaks.empty());
    EXPECT_FALSE(snap.mic);

    f.table.set_microphone(MixerTable::Mic{0.7f, true, 0.25f});
    snap = take_snapshot(f.state);
    ASSERT_TRUE(snap.mic);
    EXPECT_FLOAT_EQ(snap.mic->volume, 0.7f);
    EXPECT_TRUE(snap.mic->muted);
    EXPECT_FLOAT_EQ(snap.mic->peak, 0.25f);
}

TEST(Microphone, LevelIsClampedAndAbsentDeviceChangesNothing) {
    struct Case {
        float sent;
        bool muted;
        float level;
    };
    // Levels are clamped to the range 0 to 1, so 1.5 becomes 1.0 and −0.2 becomes 0.0; the mute is
    // set as sent.
    const Case cases[] = {{0.4f, false, 0.4f}, {1.5f, true, 1.0f}, {-0.2f, false, 0.0f}};
    for (const auto& c : cases) {
        MixFixture f;
        // The table starts with the opposite mute, so the check shows that set_microphone changed
        // it.
        f.table.set_microphone(MixerTable::Mic{0.5f, !c.muted, 0.0f});
        set_microphone(f.state, c.sent, c.muted);
        EXPECT_FLOAT_EQ(f.table.microphone()->volume, c.level) << c.sent;
        EXPECT_EQ(f.table.microphone()->muted, c.muted) << c.sent;
    }
    MixFixture none;
    // With no microphone on the table, the call adds none.
    set_microphone(none.state, 0.3f, true);
    EXPECT_FALSE(none.table.microphone());
}

TEST(SnapshotJson, CompactWithShortestFloatsAndNullMic) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MixerSnapshot full;
    full.apps = {{"chrome.exe", "media", 0.6f}, {"discord.exe", "chat", 0.1f}};
    full.peaks = {{"all", 0.6f}, {"chat", 0.1f}, {"media", 0.6f}};
    full.mic = MicState{1.0f, false, 0.0f};
    MixerSnapshot odd;  // a quote in a name, and readings that are not numbers
    // The quote in the name must come out escaped, and the NaN readings are written as null.
    odd.apps = {{"a \"b\".exe", "master", nan}};
    odd.peaks = {{"all", nan}, {"master", nan}};
    odd.mic = MicState{0.25f, true, nan};

    // Keys keep the map's order, and floats print in their shortest form: 1.0f as 1.0 and 0.25f as
    // 0.25.
    const std::pair<const MixerSnapshot*, std::string> cases[] = {
        {&kEmptySnapshot, R"({"apps":[],"peaks":{},"mic":null})"},
        {&full,
         R"({"apps":[{"exe":"chrome.exe","channel":"media","peak":0.6},{"exe":"discord.exe","channel":"chat","peak":0.1}],)"
         R"("peaks":{"all":0.6,"chat":0.1,"media":0.6},"mic":{"volume":1.0,"muted":false,"peak":0.0}})"},
        {&odd,
         R"({"apps":[{"exe":"a \"b\".exe","channel":"master","peak":null}],"peaks":{"all":null,"master":null},)"
         R"("mic":{"volume":0.25,"muted":true,"peak":null}})"},
    };
    for (const auto& [snapshot, json] : cases) EXPECT_EQ(mixer_snapshot_json(*snapshot), json);
}

}  // namespace
}  // namespace mv
