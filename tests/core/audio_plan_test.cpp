/*
 * Tests how build_audio_plan turns a process snapshot and a name-to-route table into three lists
 * of processes, one each for the game, chat and other stems, with an optional whole-endpoint
 * capture per stem, the audible programs per endpoint and a flag for game sound. Every case reuses
 * one snapshot and the job helper, and varies the stems, the game pid, the routes, the default
 * endpoint id or the sessions. The last three tests cover the helpers the plan relies on: walking
 * a process tree, mapping route names to stems, turning executable names into display names and
 * reading a REG_SZ value from registry query output.
 */
#include <gtest/gtest.h>

#include "capture/audio_plan.h"

namespace mv {
namespace {

// A small machine: the game (100) with children, a chat program started by the game, a chat program
// with a helper of its own, a browser with same-named children, a music player and unrouted programs.
const std::vector<ProcessEntry> kSnapshot = {
    {4, 1, "explorer.exe"},
    {100, 4, "game.exe"},
    {101, 100, "game.exe"},
    {102, 100, "crashhandler.exe"},
    {103, 100, "discord.exe"},
    {200, 4, "discord.exe"},
    {201, 200, "discord.exe"},
    {300, 4, "chrome.exe"},
    {301, 300, "chrome.exe"},
    {302, 301, "chrome.exe"},
    {400, 4, "spotify.exe"},
    {500, 4, "obs64.exe"},
    {600, 4, "zoom.exe"},
};

// Keys are executable names and are matched case-sensitively: "Zoom.exe" never matches the
// snapshot's zoom.exe (600), so zoom appears in no stem. "master" maps to no stem, so obs64 (500)
// is never captured per process.
const std::map<std::string, std::string> kRoutes = {
    {"game.exe", "game"},     {"crashhandler.exe", "game"}, {"discord.exe", "chat"}, {"chrome.exe", "media"},
    {"spotify.exe", "aux"},   {"obs64.exe", "master"},      {"Zoom.exe", "chat"},
};

// Every plan uses the same game name, "Meu Jogo". The defaults give game pid 100 and kRoutes, so a
// case states only what it changes.
AudioCaptureJob job(std::vector<Stem> stems, std::uint32_t game_pid = 100,
                    std::map<std::string, std::string> routes = kRoutes) {
    AudioCaptureJob j;
    j.stems = std::move(stems);
    j.game_name = "Meu Jogo";
    j.game_pid = game_pid;
    j.routes = std::move(routes);
    return j;
}

const std::vector<Stem> kAll = {Stem::Game, Stem::Chat, Stem::Other, Stem::Mic};
using Entries = std::vector<PlanEntry>;

TEST(AudioPlan, RoutesToStems) {
    struct Case {
        const char* name;
        AudioCaptureJob job;
        std::array<Entries, 3> entries;
    };
    // Traced on the first case: 100 is the game's own entry. 101 has the same name as its parent,
    // so it is folded into 100. 102 is routed to game but lies inside the game's tree, so it is
    // left out. 103 is also in the tree but is routed to chat, so it is kept. 201 and 301/302 are
    // dropped under 200 and 300, and with game pid 0 nothing is excluded, so 100 and 102 become
    // ordinary game entries.
    const Case cases[] = {
        {"all stems: the game first, routed children of the game only in other stems, one process per program",
         job(kAll),
         {Entries{{100, "game.exe"}}, Entries{{103, "discord.exe"}, {200, "discord.exe"}},
          Entries{{300, "chrome.exe"}, {400, "spotify.exe"}}}},
        {"stems that are not selected get nothing", job({Stem::Chat}),
         {Entries{}, Entries{{103, "discord.exe"}, {200, "discord.exe"}}, Entries{}}},
        {"game pid 0: no game entry and nothing excluded", job({Stem::Game}, 0),
         {Entries{{100, "game.exe"}, {102, "crashhandler.exe"}}, Entries{}, Entries{}}},
        {"game gone: no game entry, its descendants still excluded", job({Stem::Game}, 999, kRoutes),
         {Entries{{100, "game.exe"}, {102, "crashhandler.exe"}}, Entries{}, Entries{}}},
        {"no routes: the game alone", job(kAll, 100, {}), {Entries{{100, "game.exe"}}, Entries{}, Entries{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without sessions no stem gets an endpoint, and game_active stays false even though the
        // game process exists.
        const AudioSourcePlan plan = build_audio_plan(c.job, kSnapshot, "default", {});
        EXPECT_EQ(plan.stems.entries, c.entries);
        EXPECT_EQ(plan.stems.endpoints, (std::array<std::optional<std::string>, 3>{}));
        EXPECT_FALSE(plan.game_active);
    }
}

// The tree of pid 100 is walked through the parent ids of the listed processes, so 102 still
// counts as its child although 100 itself is missing; 7 has parent 4 and is kept.
TEST(AudioPlan, GameGoneStillExcludesItsTree) {
    // The game's id is gone from the snapshot, but a routed process that descends from it is excluded.
    std::vector<ProcessEntry> snapshot = {{102, 100, "crashhandler.exe"}, {7, 4, "crashhandler.exe"}};
    const auto plan = build_audio_plan(job({Stem::Game}), snapshot, "default", {});
    EXPECT_EQ(plan.stems.entries[0], (Entries{{7, "crashhandler.exe"}}));
}

TEST(AudioPlan, EndpointChoiceAndEntriesDropped) {
    struct Case {
        const char* name;
        std::optional<std::string> default_id;
        std::vector<EndpointSession> sessions;
        std::array<std::optional<std::string>, 3> endpoints;
        Entries chat;
        bool game_active;
        Entries other = {{300, "chrome.exe"}, {400, "spotify.exe"}};
    };
    // For each program the session that decides its endpoint is the last active one, or the last
    // one when none is active. A program whose chosen session is on a non-default endpoint moves
    // that stem to the endpoint and loses its entry. Example: 201 is on the headset, so 200's tree
    // makes chat capture the headset and drops 200, while 103 stays. game_active is true only when
    // an active session belongs to the game's tree (100, 101 or 103 here).
    const Case cases[] = {
        {"everything on the default output: no endpoint, entries unchanged", "default",
         {{"default", 200, true}, {"default", 100, true}}, {}, {{103, "discord.exe"}, {200, "discord.exe"}}, true},
        {"chat on a headset: the headset is captured whole and that program's entry dropped", "default",
         {{"default", 103, true}, {"headset", 201, true}}, {std::nullopt, "headset", std::nullopt},
         {{103, "discord.exe"}}, true},
        {"earlier active beats later inactive", "default",
         {{"a", 200, true}, {"b", 200, false}}, {std::nullopt, "a", std::nullopt}, {{103, "discord.exe"}}, false},
        {"both active: the later one", "default",
         {{"a", 200, true}, {"b", 201, true}}, {std::nullopt, "b", std::nullopt}, {{103, "discord.exe"}}, false},
        {"none active: the last one", "default",
         {{"a", 200, false}, {"b", 200, false}}, {std::nullopt, "b", std::nullopt}, {{103, "discord.exe"}}, false},
        {"an inactive session on the endpoint still drops its entry", "default",
         {{"a", 300, true}, {"a", 400, false}}, {std::nullopt, std::nullopt, "a"},
         {{103, "discord.exe"}, {200, "discord.exe"}}, false, Entries{}},
        {"without a default id every endpoint counts", std::nullopt,
         {{"default", 100, true}}, {"default", std::nullopt, std::nullopt}, {{103, "discord.exe"}, {200, "discord.exe"}},
         true},
        {"the game's tree on a headset: the game stem gets it and loses the game entry", "default",
         {{"headset", 101, true}}, {"headset", std::nullopt, std::nullopt}, {{103, "discord.exe"}, {200, "discord.exe"}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioSourcePlan plan = build_audio_plan(job(kAll), kSnapshot, c.default_id, c.sessions);
        EXPECT_EQ(plan.stems.endpoints, c.endpoints);
        EXPECT_EQ(plan.stems.entries[1], c.chat);
        EXPECT_EQ(plan.stems.entries[2], c.other);
        EXPECT_EQ(plan.game_active, c.game_active);
        // Once the game stem captures a whole endpoint, the game's own entry is dropped along with
        // everything else on it.
        if (c.endpoints[0]) {
            EXPECT_TRUE(plan.stems.entries[0].empty());
        }
    }
    // Not selected, the game stem reports no activity even while the game plays.
    EXPECT_FALSE(build_audio_plan(job({Stem::Chat}), kSnapshot, "default", {{"default", 100, true}}).game_active);
}

TEST(AudioPlan, ActiveAppsPerEndpoint) {
    // Sessions on the default id are grouped under std::nullopt. Names are deduplicated per
    // endpoint and keep the order of their first session: 302 and 300 both give one "Chrome".
    // Inactive sessions and pids missing from the snapshot add nothing.
    const std::vector<EndpointSession> sessions = {
        {"default", 100, true},   // the game, under its own name
        {"default", 500, true},   // routed "master": still listed
        {"default", 302, true},   {"default", 300, true},  // one name per endpoint
        {"headset", 200, true},   {"headset", 600, false},  // inactive: not listed
        {"default", 9999, true},  // not in the snapshot
    };
    const auto plan = build_audio_plan(job(kAll), kSnapshot, "default", sessions);
    const std::map<std::optional<std::string>, std::vector<std::string>> expected = {
        {std::nullopt, {"Meu Jogo", "Obs64", "Chrome"}},
        {"headset", {"Discord"}},
    };
    EXPECT_EQ(plan.active_apps, expected);
}

// The root itself is always in the set, even when it is absent from the snapshot (777). Pid 4 is
// an ancestor of every entry, so its tree is the whole snapshot.
TEST(AudioPlan, ProcessTree) {
    EXPECT_EQ(process_tree_pids(kSnapshot, 300), (std::set<std::uint32_t>{300, 301, 302}));
    EXPECT_EQ(process_tree_pids(kSnapshot, 4).size(), kSnapshot.size());
    EXPECT_EQ(process_tree_pids(kSnapshot, 777), (std::set<std::uint32_t>{777}));
    // Listed before its parent, a grandchild is still found by the next pass; a pid 0 is never added.
    const std::vector<ProcessEntry> reversed = {{3, 2, "c"}, {2, 1, "b"}, {0, 1, "idle"}};
    // Pid 3 is visited before 2 is known to be in the tree, so one pass alone would miss it.
    EXPECT_EQ(process_tree_pids(reversed, 1), (std::set<std::uint32_t>{1, 2, 3}));
}

TEST(AudioPlan, RouteStemAndDisplayNames) {
    // Only the exact lower-case names map to a stem; "media" and "aux" share Other, while "master"
    // and "Game" give std::nullopt.
    EXPECT_EQ(route_stem("game"), Stem::Game);
    EXPECT_EQ(route_stem("chat"), Stem::Chat);
    EXPECT_EQ(route_stem("media"), Stem::Other);
    EXPECT_EQ(route_stem("aux"), Stem::Other);
    EXPECT_EQ(route_stem("master"), std::nullopt);
    EXPECT_EQ(route_stem("Game"), std::nullopt);

    struct Case {
        const char* exe;
        const char* name;
    };
    // Known executables get a fixed name, matched case-sensitively: cs2.exe becomes
    // "Counter-Strike 2" but CS2.exe does not. Others lose a lower-case ".exe" and have their
    // first letter raised, so ".exe" becomes empty and "discord.EXE" keeps its suffix.
    for (Case c : {Case{"discord.exe", "Discord"}, Case{"ts3client_win64.exe", "TeamSpeak"}, Case{"obs64.exe", "Obs64"},
                   Case{"ms-teams.exe", "Teams"}, Case{"vlc", "VLC"}, Case{".exe", ""}, Case{"exe", "Exe"},
                   Case{"Discord.exe", "Discord"}, Case{"discord.EXE", "Discord.EXE"},
                   Case{"\xC3\x9F" "x.exe", "SSx"}, Case{"cs2.exe", "Counter-Strike 2"}, Case{"CS2.exe", "CS2"}}) {
        EXPECT_EQ(app_display_name(c.exe), c.name) << c.exe;
    }
}

TEST(AudioPlan, RegistryOutput) {
    // The value is the text after "REG_SZ" on the first line that has it, with surrounding spaces
    // trimmed.
    const std::string typical =
        "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\...\\Properties\r\n"
        "    {a45c254e-df1c-4efd-8020-67d146a850e0},2    REG_SZ    Fone de ouvido (Headset)  \r\n\r\n";
    EXPECT_EQ(parse_reg_sz(typical), "Fone de ouvido (Headset)");
    // A first REG_SZ with nothing after it gives an empty string rather than the second line's
    // value; output without REG_SZ gives std::nullopt.
    EXPECT_EQ(parse_reg_sz("x REG_SZ\nREG_SZ second\n"), "");
    EXPECT_EQ(parse_reg_sz("ERROR: not found\n"), std::nullopt);
    EXPECT_EQ(parse_reg_sz(""), std::nullopt);
}

}  // namespace
}  // namespace mv
