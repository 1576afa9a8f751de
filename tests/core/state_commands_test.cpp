/*
 * Tests the state commands (get_settings, get_runtime, trigger_action, add_game, autostart_status)
 * through a CommandBench. The bench seeds settings through a constructor callback and answers each
 * call with an ok flag and a text. It also exposes the shared settings and runtime state, the
 * effects taken and the events emitted. Runtime state is changed through runtime.with before a
 * call, and results are read back through copy(), effects().taken(), events() and the settings
 * file on disk. Answers are compact JSON compared byte for byte, so key order, escaping and number
 * format are all checked.
 */
#include <gtest/gtest.h>

#include "json/value.h"
#include "json/write.h"
#include "platform/autostart.h"
#include "platform/fs.h"
#include "settings/settings_file.h"
#include "main/startup.h"
#include "support/command_support.h"

namespace mv {
namespace {

using test::CommandBench;

// Changes at least one field in each settings section so the golden answer shows changed values
// beside defaults. It fills s in place; the bench callback ignores the returned copy.
Settings golden_settings(Settings& s) {
    s.recording.clip_seconds = 30;
    s.recording.container = "mkv";
    s.storage.clips_dir = "D:\\Clipes";
    s.storage.temp_dir = "C:\\Temp";
    s.storage.max_gb = 0;
    s.storage.favorites = {"D:\\Clipes\\Jogo\\a.mp4"};
    s.hotkeys.toggle_mic = "Ctrl+Shift+M";
    s.general.autostart = true;
    // The field order follows the expected JSON: name, exe, path, capture_enabled, hotkey, manual.
    // The quotes in the second name check that strings are escaped as \"2\".
    s.games = {GameEntry{"Foo", "foo.exe", "C:\\Games\\Foo.exe", true, std::nullopt, true},
               GameEntry{"Bar \"2\"", "bar.exe", "C:\\Bar.exe", false, "F7", false}};
    s.mixer.master.volume = 1.0f;
    s.mixer.game.volume = 0.75f;
    s.mixer.chat.muted = true;
    s.mixer.chatmix = -0.5f;
    // The routes are given spotify first, but the expected answer lists discord.exe first, so
    // routes come out in key order, not in insertion order.
    s.mixer.routes = {{"spotify.exe", "media"}, {"discord.exe", "chat"}};
    return s;
}

TEST(StateCommands, GetSettingsAnswersTheWholeSettingsCompactInFileOrder) {
    CommandBench bench([](Settings& s) { golden_settings(s); });
    auto seen = bench.call("get_settings");
    ASSERT_TRUE(seen.ok) << seen.text;
    // Fields that golden_settings leaves alone appear with their defaults, for example quality
    // "high" and fps 60. Float volumes keep a ".0" (1.0), while max_gb 0 stays an integer.
    EXPECT_EQ(seen.text,
              R"({"recording":{"clip_seconds":30,"quality":"high","resolution":"1080p","fps":60,"codec":"h264",)"
              R"("bitrate_auto":true,"bitrate_kbps":20000,"encoder":"auto","record_cursor":false,"capture_mode":"game",)"
              R"("audio_game":true,"audio_mic":true,"audio_chat":true,"audio_other":false,"separate_tracks":true,)"
              R"("container":"mkv"},)"
              R"("storage":{"clips_dir":"D:\\Clipes","temp_dir":"C:\\Temp","max_gb":0,"auto_cleanup":false,)"
              R"("protect_favorites":true,"favorites":["D:\\Clipes\\Jogo\\a.mp4"]},)"
              R"("hotkeys":{"save_clip":"F8","toggle_recording":"F9","toggle_mic":"Ctrl+Shift+M","toggle_buffer":"F11"},)"
              R"("general":{"autostart":true,"open_ui_on_autostart":false,"close_to_tray":true,"notifications":true,)"
              R"("sounds":true},)"
              R"("games":[{"name":"Foo","exe":"foo.exe","path":"C:\\Games\\Foo.exe","capture_enabled":true,)"
              R"("hotkey":null,"manual":true},{"name":"Bar \"2\"","exe":"bar.exe","path":"C:\\Bar.exe",)"
              R"("capture_enabled":false,"hotkey":"F7","manual":false}],)"
              R"("mixer":{"master":{"volume":1.0,"muted":false},"game":{"volume":0.75,"muted":false},)"
              R"("chat":{"volume":1.0,"muted":true},"media":{"volume":1.0,"muted":false},)"
              R"("aux":{"volume":1.0,"muted":false},"chatmix":-0.5,)"
              R"("routes":{"discord.exe":"chat","spotify.exe":"media"}}})");
}

TEST(StateCommands, GetRuntimeAnswersTheLiveStateInKeyOrder) {
    CommandBench bench;
    auto seen = bench.call("get_runtime");
    // With nothing set, current_game and last_clip are null and the lists are empty arrays, not
    // missing keys.
    EXPECT_EQ(seen.text,
              R"({"current_game":null,"buffer_enabled":true,"mic_in_recording":true,"manual_recording":false,)"
              R"("candidates":[],"hotkey_errors":[],"capture_engine_available":true,"capture_active":false,)"
              R"("last_clip":null})");

    // The second answer must reflect these edits, so get_runtime reads the shared runtime state on
    // each call.
    bench.state().runtime.with([](RuntimeState& r) {
        // Fields in JSON order: name, exe, path, pid, since.
        r.current_game = CurrentGame{"Counter-Strike 2", "cs2.exe", "C:\\cs2.exe", 4242, 1733000000};
        r.mic_in_recording = false;
        r.candidates = {GameCandidate{"novo.exe", "C:\\Novo\\novo.exe"}, GameCandidate{"velho.exe", "C:\\v.exe"}};
        r.hotkey_errors = {"Atalho F8 em uso"};
        r.capture_active = true;
        r.last_clip = "D:\\Clipes\\cs2\\a.mp4";
    });
    seen = bench.call("get_runtime");
    EXPECT_EQ(seen.text,
              R"({"current_game":{"name":"Counter-Strike 2","exe":"cs2.exe","path":"C:\\cs2.exe","pid":4242,)"
              R"("since":1733000000},"buffer_enabled":true,"mic_in_recording":false,"manual_recording":false,)"
              R"("candidates":[{"exe":"novo.exe","path":"C:\\Novo\\novo.exe"},{"exe":"velho.exe","path":"C:\\v.exe"}],)"
              R"("hotkey_errors":["Atalho F8 em uso"],"capture_engine_available":true,"capture_active":true,)"
              R"("last_clip":"D:\\Clipes\\cs2\\a.mp4"})");
}

TEST(StateCommands, TriggerActionRunsTheNamedActionAndRefusesAnyOther) {
    struct Case {
        const char* action;
        const char* effect;  // nullptr: refused
    };
    // Only the four exact names are accepted, and they map to run_action 0 to 3 in that order. A
    // case change, a prefix, an empty name and a trailing space are all refused.
    const Case cases[] = {
        {"save_clip", "run_action 0"},   {"toggle_recording", "run_action 1"}, {"toggle_mic", "run_action 2"},
        {"toggle_buffer", "run_action 3"}, {"Toggle_mic", nullptr},          {"save", nullptr},
        {"", nullptr},                   {"toggle_mic ", nullptr},
    };
    CommandBench bench;
    for (const auto& c : cases) {
        // The action is pasted unescaped; none of these names holds a quote or backslash.
        auto seen = bench.call("trigger_action", std::string(R"({"action":")") + c.action + "\"}");
        // Expecting exactly one effect per accepted case relies on taken() returning only what
        // happened since the previous take.
        const auto effects = bench.effects().taken();
        if (c.effect) {
            EXPECT_TRUE(seen.ok) << c.action;
            EXPECT_EQ(seen.text, "null");
            EXPECT_EQ(effects, std::vector<std::string>{c.effect});
        } else {
            EXPECT_FALSE(seen.ok) << c.action;
            // The refusal repeats the action verbatim, so the empty case answers "Ação
            // desconhecida: .".
            EXPECT_EQ(seen.text, std::string("Ação desconhecida: ") + c.action + ".");
            EXPECT_TRUE(effects.empty()) << c.action;
        }
    }
}

// exe_path makes a real file with "MZ" in the bench's folder. args escapes the path with
// json::append_string but splices name_json in raw, so a test can pass null or any JSON literal.
class AddGame : public testing::Test {
protected:
    CommandBench bench;
    std::string exe_path(const std::string& name) {
        const std::string path = bench.env().dir().file(name);
        test::write_text(path, "MZ");
        return path;
    }
    std::string args(const std::string& path, const char* name_json = nullptr) {
        std::string out = R"({"path":)";
        json::append_string(out, path);
        if (name_json) out += std::string(R"(,"name":)") + name_json;
        return out + "}";
    }
};

TEST_F(AddGame, QuotedPathIsAcceptedAndTheEntryAppendedWrittenAndAnnounced) {
    const std::string path = exe_path("Foo.EXE");
    bench.state().runtime.with([](RuntimeState& r) {
        r.candidates = {GameCandidate{"foo.exe", "x"}, GameCandidate{"other.exe", "y"}};
    });
    // The path is wrapped in literal quote marks inside the JSON string, and the stored entry
    // holds the path without them. The name "foo" and exe "foo.exe" come from "Foo.EXE"
    // lowercased. The candidate with the same exe is dropped, the file on disk matches, and one
    // state-changed event is emitted.
    auto seen = bench.call("add_game", args("\"" + path + "\""));
    ASSERT_TRUE(seen.ok) << seen.text;
    EXPECT_EQ(seen.text, "null");
    const auto games = bench.state().settings.copy().games;
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0], (GameEntry{"foo", "foo.exe", path, true, std::nullopt, true}));
    EXPECT_EQ(load_settings().games, games);
    EXPECT_EQ(bench.state().runtime.copy().candidates, (std::vector<GameCandidate>{{"other.exe", "y"}}));
    EXPECT_EQ(bench.events(), std::vector<std::string>{"state-changed null"});
}

TEST_F(AddGame, DisplayNameRules) {
    struct Case {
        const char* file;
        const char* name_json;
        const char* stored;
    };
    // An omitted, null or blank name falls back to the file's stem. The blank names include U+00A0
    // and U+3000, so any Unicode whitespace counts as blank. A non-blank name is kept with its
    // spaces. "x.exe.exe" is stored as "x", not "x.exe".
    const Case cases[] = {
        {"a.exe", nullptr, "a"},
        {"b.exe", "null", "b"},
        {"c.exe", R"("  ")", "c"},
        {"d.exe", R"("\u00a0\u3000")", "d"},
        {"e.exe", R"(" Meu Jogo ")", " Meu Jogo "},
        {"x.exe.exe", nullptr, "x"},
    };
    for (const auto& c : cases) {
        auto seen = bench.call("add_game", args(exe_path(c.file), c.name_json));
        ASSERT_TRUE(seen.ok) << c.file << ": " << seen.text;
        // Each accepted call appends, so back() is this case's entry.
        EXPECT_EQ(bench.state().settings.copy().games.back().name, c.stored) << c.file;
    }
}

TEST_F(AddGame, RefusalsChangeNothing) {
    const std::string listed = exe_path("jogo.exe");
    ASSERT_TRUE(bench.call("add_game", args(listed)).ok);
    // A folder named like an executable, used to show that only files pass.
    platform::create_dirs(bench.env().dir().file("pasta.exe"));
    test::write_text(bench.env().dir().file("notas.txt"), "x");
    const std::string elsewhere = bench.env().dir().file("outra");
    platform::create_dirs(elsewhere);
    test::write_text(platform::path_join(elsewhere, "JOGO.exe"), "MZ");
    // The result is discarded; the call clears the event of the first add before counting.
    bench.events();
    // Snapshot of the file, to prove refusals do not rewrite it.
    const std::string written = test::read_text(settings_path());

    struct Case {
        std::string path;
        const char* answer;
    };
    // JOGO.exe sits in another folder with different case, yet is refused as already listed.
    // Duplicates are therefore judged by executable name, ignoring case, not by full path.
    const Case cases[] = {
        {bench.env().dir().file("notas.txt"), "Informe o caminho completo de um arquivo .exe existente."},
        {bench.env().dir().file("pasta.exe"), "Informe o caminho completo de um arquivo .exe existente."},
        {bench.env().dir().file("falta.exe"), "Informe o caminho completo de um arquivo .exe existente."},
        {platform::path_join(elsewhere, "JOGO.exe"), "Este executável já está na lista."},
    };
    const std::size_t events_before = bench.events().size();
    for (const auto& c : cases) {
        auto seen = bench.call("add_game", args(c.path));
        EXPECT_FALSE(seen.ok) << c.path;
        EXPECT_EQ(seen.text, c.answer) << c.path;
    }
    EXPECT_EQ(bench.state().settings.copy().games.size(), 1u);
    EXPECT_EQ(test::read_text(settings_path()), written);
    EXPECT_EQ(bench.events().size(), events_before);
}

// The setting says true, but the answer follows the platform registration on each call.
TEST(StateCommands, AutostartStatusReadsTheRegistrationNotTheSetting) {
    CommandBench bench([](Settings& s) { s.general.autostart = true; });
    const auto& entry = bench.app().state<AutostartService>().entry;
    ASSERT_TRUE(platform::autostart_disable(entry));
    EXPECT_EQ(bench.call("autostart_status").text, "false");
    ASSERT_TRUE(platform::autostart_enable(entry));
    EXPECT_EQ(bench.call("autostart_status").text, "true");
    // Unregisters so the test leaves no autostart entry behind.
    ASSERT_TRUE(platform::autostart_disable(entry));
}

}  // namespace
}  // namespace mv
