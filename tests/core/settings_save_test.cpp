/*
 * Drives the save_settings command through CommandBench and checks, for each kind of edit, which
 * side effects it records, which events it emits, what text it answers with, and what ends in
 * force in memory and in the settings file. Each case builds a fresh bench, copies its settings,
 * edits the copy and sends it as the "new" member. Refusals must leave the settings, the file, the
 * effects and the events untouched. The later tests cover a refused folder, a failed write, the
 * positional form, a concurrent write from game detection, and the cleanup confirmation count.
 */
#include <gtest/gtest.h>

#include <thread>

#include "clips/clips.h"
#include "platform/fs.h"
#include "settings/settings_encode.h"
#include "settings/settings_file.h"
#include "support/command_support.h"

namespace mv {
namespace {

using test::CommandBench;

// Wraps the compact JSON of s as the "new" member of the argument object, as {"new":{...}}; the
// cleanup test builds its own arguments so it can add cleanup_confirmed.
std::string save_args(const Settings& s) { return R"({"new":)" + settings_to_compact_json(s) + "}"; }

// What one edit of the page sets going, with and without a running replay buffer.
TEST(SettingsSave, EachChangeSetsGoingExactlyItsEffects) {
    // One edit of the page: a label for failure messages, the change applied to a copy of the
    // settings, whether the replay buffer is reported as running, and the effects expected, in the
    // order they are recorded.
    struct Case {
        const char* what;
        std::function<void(Settings&)> edit;
        bool buffer_running;
        std::vector<std::string> effects;
    };
    // Shared by both clips_dir cases; it changes only the end of the folder's name.
    const auto other_dir = [](Settings& s) { s.storage.clips_dir += "2"; };
    // fps and temp_dir restart the buffer only while it runs, a clips_dir change updates the asset
    // scope before any restart, each cleanup rule starts the cleanup thread, and mixer, favourites
    // and close_to_tray set nothing going.
    const Case cases[] = {
        {"nothing", [](Settings&) {}, true, {}},
        {"only mixer and favourites",
         [](Settings& s) {
             // Neither the mixer nor the favourites are taken from the page, so this case expects
             // no effects and the check below expects them unchanged.
             s.mixer.game.volume = 0.1f;
             s.storage.favorites = {"x"};
         },
         true,
         {}},
        {"binding letter case", [](Settings& s) { s.hotkeys.save_clip = "f8"; }, false, {"apply_hotkeys f8"}},
        {"fps, no session", [](Settings& s) { s.recording.fps = 30; }, false, {}},
        {"fps, session", [](Settings& s) { s.recording.fps = 30; }, true, {"stop_buffer", "restart_buffer_thread"}},
        {"temp_dir, session", [](Settings& s) { s.storage.temp_dir += "x"; }, true,
         {"stop_buffer", "restart_buffer_thread"}},
        {"clips_dir, no session", other_dir, false, {"update_asset_scope *"}},
        {"clips_dir, session", other_dir, true, {"update_asset_scope *", "stop_buffer", "restart_buffer_thread"}},
        {"auto_cleanup off", [](Settings& s) { s.storage.auto_cleanup = !s.storage.auto_cleanup; }, true,
         {"cleanup_thread"}},
        {"max_gb", [](Settings& s) { s.storage.max_gb = 7; }, false, {"cleanup_thread"}},
        {"protect_favorites", [](Settings& s) { s.storage.protect_favorites = false; }, false, {"cleanup_thread"}},
        {"autostart", [](Settings& s) { s.general.autostart = true; }, true, {"apply_autostart true"}},
        {"close_to_tray", [](Settings& s) { s.general.close_to_tray = false; }, true, {}},
    };
    // A fresh bench per case, so the effects, events and file of one case cannot reach the next.
    for (const auto& c : cases) {
        CommandBench bench;
        bench.effects().buffer_running = c.buffer_running;
        // Rebinding would report this error, while the runtime already holds an older one: the
        // answer text then tells whether the hotkeys were applied.
        bench.effects().hotkey_errors = {"Atalho em conflito"};
        bench.state().runtime.with([](RuntimeState& r) { r.hotkey_errors = {"anterior"}; });
        const Settings before = bench.state().settings.copy();
        Settings sent = before;
        c.edit(sent);

        auto seen = bench.call("save_settings", save_args(sent));
        ASSERT_TRUE(seen.ok) << c.what << ": " << seen.text;

        std::vector<std::string> expected = c.effects;
        for (auto& e : expected) {
            // The placeholder becomes the sent folder, which is known only once the edit has run.
            if (e == "update_asset_scope *") e = "update_asset_scope " + sent.storage.clips_dir;
        }
        EXPECT_EQ(bench.effects().taken(), expected) << c.what;
        // Each successful save emits exactly one state-changed event with a null payload, even
        // when nothing changed.
        EXPECT_EQ(bench.events(), std::vector<std::string>{"state-changed null"}) << c.what;
        // Only a case whose first effect is apply_hotkeys answers with the new error list; every
        // other answers with the runtime's previous list.
        const bool rebound = !expected.empty() && expected[0].starts_with("apply_hotkeys");
        EXPECT_EQ(seen.text, rebound ? R"(["Atalho em conflito"])" : R"(["anterior"])") << c.what;

        // In force and on disk: the page's edit, except the mixer and favourites held in memory.
        Settings kept = sent;
        kept.mixer = before.mixer;
        kept.storage.favorites = before.storage.favorites;
        EXPECT_EQ(bench.state().settings.copy(), kept) << c.what;
        // load_settings reads the file back, so even the "nothing" case must have written it.
        EXPECT_EQ(load_settings(), kept) << c.what;
    }
}

// The clips folder and the buffer folder alike: the buffer's is made, emptied and removed, so a
// relative one would be so wherever the program was started.
TEST(SettingsSave, AFolderWithoutFullPathIsRefusedWithCheckFoldersText) {
    // A pointer to member lets one loop check both folders with the same inputs.
    for (std::string Storage::*field : {&Storage::clips_dir, &Storage::temp_dir}) {
        // Empty, a bare name, a dot-relative name and a blank all count as lacking a full path.
        for (const char* folder : {"", "Clipes", "./Clipes", " "}) {
            CommandBench bench;
            const Settings before = bench.state().settings.copy();
            Settings sent = before;
            sent.storage.*field = folder;
            auto seen = bench.call("save_settings", save_args(sent));
            EXPECT_FALSE(seen.ok) << folder;
            EXPECT_EQ(seen.text, "Use um caminho completo, ex.: D:\\Clipes") << folder;
            EXPECT_EQ(bench.state().settings.copy(), before);
            // No settings file may exist afterwards, since the refusal comes before any write.
            EXPECT_FALSE(platform::exists(settings_path()));
            EXPECT_TRUE(bench.effects().taken().empty());
            EXPECT_TRUE(bench.events().empty());
        }
    }
}

// A clips folder under a file cannot be made: the next clip would be lost, so the save is refused
// with check_folder's text and the folder in force stays.
TEST(SettingsSave, AClipsFolderThatCannotBeMadeIsRefused) {
    CommandBench bench;
    const std::string file = bench.env().dir().file("arquivo");
    test::write_text(file, "x");
    const Settings before = bench.state().settings.copy();
    Settings sent = before;
    // A folder beneath a plain file, which no create call can make.
    sent.storage.clips_dir = platform::path_join(file, "Clipes");
    // A second change, so the test also shows that nothing else of the edit is applied.
    sent.recording.fps = 30;
    auto seen = bench.call("save_settings", save_args(sent));
    EXPECT_FALSE(seen.ok);
    EXPECT_TRUE(seen.text.starts_with("Não foi possível criar a pasta: ")) << seen.text;
    EXPECT_TRUE(seen.text.ends_with(")")) << seen.text;  // the system's "(os error N)"
    EXPECT_EQ(bench.state().settings.copy(), before);
    EXPECT_FALSE(platform::exists(settings_path()));
    EXPECT_TRUE(bench.effects().taken().empty());
    EXPECT_TRUE(bench.events().empty());
    // The file in the way is left as it was.
    EXPECT_EQ(test::read_text(file), "x");
}

TEST(SettingsSave, AFailedWriteKeepsEverythingAsItWas) {
    CommandBench bench;
    // A file where the settings folder should be: the write has nowhere to go.
    const std::string folder = platform::path_parent(settings_path());
    // The settings folder does not exist yet; its parent is made and a file takes the folder's
    // name, so creating the folder fails.
    ASSERT_FALSE(platform::exists(folder));
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(folder)));
    test::write_text(folder, "x");
    const Settings before = bench.state().settings.copy();
    Settings sent = before;
    sent.recording.fps = 30;
    sent.general.autostart = true;
    auto seen = bench.call("save_settings", save_args(sent));
    EXPECT_FALSE(seen.ok);
    EXPECT_TRUE(seen.text.starts_with("Falha ao salvar: ")) << seen.text;
    EXPECT_EQ(bench.state().settings.copy(), before);
    EXPECT_TRUE(bench.effects().taken().empty());
    EXPECT_TRUE(bench.events().empty());
    // get_settings still answers with the earlier settings, so nothing of the failed edit stays in
    // memory.
    EXPECT_EQ(bench.call("get_settings").text, settings_to_compact_json(before));
}

TEST(SettingsSave, PositionalFormIsAccepted) {
    CommandBench bench;
    // The settings come as an array holding one object; fields left out take their defaults.
    auto seen = bench.call("save_settings", R"({"new":[{"clip_seconds":15}]})");
    ASSERT_TRUE(seen.ok) << seen.text;
    Settings expected = default_settings();
    expected.recording.clip_seconds = 15;
    EXPECT_EQ(bench.state().settings.copy().recording, expected.recording);
    EXPECT_EQ(bench.state().settings.copy().storage.clips_dir, expected.storage.clips_dir);
}

// Game detection adds a known game under the settings lock and writes the file just while the
// page's save writes its own: the game and the user's edit both end in force and on disk.
TEST(SettingsSave, AKnownGameWrittenDuringASaveIsNotLost) {
    CommandBench bench;
    Settings sent = bench.state().settings.copy();
    sent.recording.clip_seconds = 90;
    const GameEntry known{"Counter-Strike 2", "cs2.exe", "C:\\cs2.exe", true, std::nullopt, false};

    std::thread detection;
    std::atomic<bool> detection_done{false};
    // The hook runs while the save writes its file and starts detection on another thread, which
    // takes the settings lock, adds the game and writes the file itself.
    bench.effects().on_settings_write = [&] {
        detection = std::thread([&] {
            bench.state().settings.with([&](Settings& s) {
                s.games.push_back(known);
                EXPECT_TRUE(write_settings_file(s));
            });
            detection_done = true;
        });
        // Give detection every chance to slip in before the save puts its settings in force.
        test::wait_until([&] { return detection_done.load(); }, std::chrono::milliseconds(300));
    };
    ASSERT_TRUE(bench.call("save_settings", save_args(sent)).ok);
    // Joined before the state is read, since the thread holds bench and known by reference.
    detection.join();

    const Settings in_force = bench.state().settings.copy();
    EXPECT_EQ(in_force.recording.clip_seconds, 90u);
    EXPECT_EQ(in_force.games, std::vector<GameEntry>{known});
    // The file matches what is in force, so neither write overwrote the other's change.
    EXPECT_EQ(load_settings(), in_force);
}

// A save that makes the cleanup delete clips at once carries how many the person agreed to: more
// is refused, with nothing stored, so that the page asks again; the cleanup it starts is bound to it.
TEST(SettingsSave, ACleanupThatWouldDeleteMoreThanAgreedIsRefused) {
    // Four such clips total 2.4 GB.
    constexpr std::uint64_t MB600 = 600'000'000;
    struct Case {
        const char* what;
        std::function<void(Storage&)> edit;
        std::optional<int> agreed;
        std::optional<std::string> refusal;  // else stored, the cleanup bound to `agreed`
        // Whether a cleanup_thread effect is expected; only the last case changes no cleanup rule.
        bool cleanup = true;
    };
    // At 1 GB only one clip may stay: with the three oldest protected, the newest alone would go
    // (1 instead of 0 agreed); unprotected, three would go. At 2 GB one clip would go, but the
    // only unprotected one is the last clip, which is spared, so none go.
    const Case cases[] = {
        {"1 GB, nothing agreed", [](Storage& s) { s.max_gb = 1; }, {}, "(1 em vez de 0)"},
        {"1 GB, 1 agreed", [](Storage& s) { s.max_gb = 1; }, 1, {}},
        {"1 GB, favourites unprotected since, 1 agreed",
         [](Storage& s) {
             s.max_gb = 1;
             s.protect_favorites = false;
         },
         1, "(3 em vez de 1)"},
        {"1 GB, favourites unprotected, 3 agreed",
         [](Storage& s) {
             s.max_gb = 1;
             s.protect_favorites = false;
         },
         3, {}},
        {"1 GB with the cleanup off", [](Storage& s) {
             s.max_gb = 1;
             s.auto_cleanup = false;
         },
         {}, {}},
        {"2 GB, the last clip spared", [](Storage& s) { s.max_gb = 2; }, {}, {}},
        {"no cleanup rule changed", [](Storage& s) { s.temp_dir += "2"; }, {}, {}, false},
    };
    for (const auto& c : cases) {
        CommandBench bench;
        // Four clips of 600 MB, the three oldest favourites; the newest was saved last.
        std::vector<std::string> paths;
        for (int i = 1; i <= 4; ++i) {
            paths.push_back(bench.in_clips({"Jogo", "C" + std::to_string(i) + ".mp4"}));
            // The rising last value orders the clips, C1 the oldest and C4 the newest.
            test::place_clip(paths.back(), MB600, 1000 + i);
        }
        bench.state().settings.with([&](Settings& s) {
            s.storage.auto_cleanup = true;
            s.storage.max_gb = 50;
            s.storage.protect_favorites = true;
            s.storage.favorites = {paths[0], paths[1], paths[2]};
        });
        // Only the 2 GB case marks the newest clip as the last one saved.
        if (std::string_view(c.what).starts_with("2 GB")) {
            bench.state().runtime.with([&](RuntimeState& r) { r.last_clip = paths[3]; });
        }
        const Settings before = bench.state().settings.copy();
        Settings sent = before;
        // The page sends no favourites, and the check below expects the ones in memory to stay.
        sent.storage.favorites.clear();
        c.edit(sent.storage);
        std::string args = R"({"new":)" + settings_to_compact_json(sent);
        // cleanup_confirmed is sent only when the case agreed to a count.
        if (c.agreed) args += R"(,"cleanup_confirmed":)" + std::to_string(*c.agreed);
        args += "}";

        auto seen = bench.call("save_settings", args);
        if (c.refusal) {
            EXPECT_FALSE(seen.ok) << c.what;
            EXPECT_TRUE(seen.text.starts_with("A limpeza automática excluiria agora mais clipes do que o confirmado"))
                << c.what << ": " << seen.text;
            // The refusal names how many clips would go and how many were agreed.
            EXPECT_NE(seen.text.find(*c.refusal), std::string::npos) << c.what << ": " << seen.text;
            EXPECT_EQ(bench.state().settings.copy(), before) << c.what;
            EXPECT_FALSE(platform::exists(settings_path())) << c.what;
            EXPECT_TRUE(bench.effects().taken().empty()) << c.what;
            EXPECT_TRUE(bench.events().empty()) << c.what;
            continue;
        }
        ASSERT_TRUE(seen.ok) << c.what << ": " << seen.text;
        EXPECT_EQ(bench.state().settings.copy().storage.max_gb, sent.storage.max_gb) << c.what;
        EXPECT_EQ(bench.state().settings.copy().storage.favorites, before.storage.favorites) << c.what;
        const auto taken = bench.effects().taken();
        EXPECT_EQ(taken, c.cleanup ? std::vector<std::string>{"cleanup_thread"} : std::vector<std::string>{})
            << c.what;
        if (!c.cleanup) continue;
        // cleanup_bounds is read under the effects' mutex.
        std::lock_guard lock(bench.effects().mu);
        ASSERT_EQ(bench.effects().cleanup_bounds.size(), 1u) << c.what;
        const CleanupBound& bound = bench.effects().cleanup_bounds[0];
        // The cleanup may delete at most the agreed count, 0 when none was sent.
        EXPECT_EQ(bound.most, static_cast<std::size_t>(c.agreed.value_or(0))) << c.what;
        // Favourites are spared only while the sent settings keep protect_favorites on.
        EXPECT_EQ(bound.spared, sent.storage.protect_favorites ? before.storage.favorites : std::vector<std::string>{})
            << c.what;
    }
}

}  // namespace
}  // namespace mv
