/*
 * Tests game detection: the table of known executables, how an executable name is taken from a
 * path, the full-screen test, and judge_window and watch_game_exit run against a scripted World.
 * World supplies DetectionEffects whose callbacks answer from fixed window and process tables and
 * append each side effect, such as log lines, notices, writes, buffer start and stop, exit watches
 * and events, to one ordered trace. Each scenario compares that exact trace with the runtime's
 * current game, its candidate list and the saved game list. Scenarios cover listed, known, denied
 * and unknown programs, a game restarting or being replaced, and exit watching that ends only the
 * game still current.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app.h"
#include "game_detect/game_detect.h"
#include "log.h"
#include "state/state.h"
#include "util/unicode_case.h"

namespace mv {
namespace {

// The lookup is exact and case-sensitive: no trimming, no lower-casing, no path stripping and no
// missing ".exe".
TEST(KnownGames, OnlyTheExactExecutableNameIsKnown) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"cs2.exe", "Counter-Strike 2"},
        {"r5apex.exe", "Apex Legends"},
        {"r5apex_dx12.exe", "Apex Legends"},
        {"gta5_enhanced.exe", "GTA V"},
        {"league of legends.exe", "League of Legends"},
        {"fortniteclient-win64-shipping.exe", "Fortnite"},  // the longest
        {"cod.exe", "Call of Duty"},                        // the shortest
        {"deadlock.exe", "Deadlock"},                       // the last row
        {"Cs2.exe", std::nullopt},
        {"cs2", std::nullopt},
        {" cs2.exe", std::nullopt},
        {"cs2.exe ", std::nullopt},
        {"leagueoflegends.exe", std::nullopt},
        {"C:\\Games\\cs2.exe", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [exe, name] : cases) EXPECT_EQ(known_game(exe), name) << exe;
}

// Either separator splits the path, and the last component is lower-cased. A trailing separator
// leaves an empty name.
TEST(KnownGames, ExecutableNameIsTheLowerCasedLastComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Games\\Foo\\Game.EXE", "game.exe"},
        {"C:/x/y.exe", "y.exe"},
        {"C:\\mixed/dir\\Sub/CS2.exe", "cs2.exe"},
        {"D:\\Steam\\League Of Legends.exe", "league of legends.exe"},
        {"NoSeparators.EXE", "noseparators.exe"},
        {"C:\\Games\\Foo\\", ""},
        {"", ""},
    };
    for (const auto& [path, exe] : cases) EXPECT_EQ(exe_name_of_path(path), exe) << path;
}

// Beyond ASCII the lower-casing follows the full Unicode mapping, which may change the length.
TEST(KnownGames, ExecutableNamesLowerCaseBeyondAscii) {
    // Probes the lower-casing with one non-ASCII letter first, so builds with only the ASCII table
    // skip this test instead of failing it.
    if (to_lower_full("\xC3\x89") != "\xC3\xA9") GTEST_SKIP() << "only the ASCII case table is built in";
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Jogos\\\xC3\x81GUA.EXE", "\xC3\xA1gua.exe"},                 // ÁGUA.EXE
        {"C:\\Jogos\\\xC4\xB0ZM\xC4\xB0R.exe", "i\xCC\x87zmi\xCC\x87r.exe"},  // İZMİR: i and a combining dot
        {"D:/\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91.exe", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1.exe"},  // ΣΟΦΙΑ
        {"C:\\x\\\xEF\xBF\xBD.EXE", "\xEF\xBF\xBD.exe"},                  // U+FFFD from an unpaired surrogate
    };
    for (const auto& [path, exe] : cases) EXPECT_EQ(exe_name_of_path(path), exe) << path;
}

TEST(FullScreen, TheWindowMustCoverItsWholeMonitor) {
    using platform::Rect;
    // Coordinates are left, top, right, bottom.
    const Rect second{1920, 0, 3840, 1080};  // a monitor to the right of the first
    const std::tuple<Rect, Rect, bool> cases[] = {
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true},
        {{-8, -8, 1928, 1088}, {0, 0, 1920, 1080}, true},  // overhangs on every side
        {{0, 0, 1920, 1040}, {0, 0, 1920, 1080}, false},   // maximised above a taskbar
        {{1, 0, 1920, 1080}, {0, 0, 1920, 1080}, false},
        {{0, 0, 1919, 1080}, {0, 0, 1920, 1080}, false},
        {{1920, 0, 3840, 1080}, second, true},
        {{0, 0, 1920, 1080}, second, false},
        {{-1920, -200, 0, 880}, {-1920, -200, 0, 880}, true},  // negative coordinates compare signed
    };
    // Covering means the window's edges reach or pass every edge of the monitor it is compared
    // with.
    for (const auto& [window, monitor, covers] : cases) {
        EXPECT_EQ(covers_monitor(window, monitor), covers)
            << window.left << "," << window.top << "," << window.right << "," << window.bottom;
    }
}

// ---- judging windows ----

constexpr std::uint32_t kOwnPid = 100;

struct FakeWindow {
    // Process id the window reports; 0 stands for no window.
    std::uint32_t pid;
    bool full_screen;
};

// The windows and processes every scenario sees.
const std::map<WindowHandle, FakeWindow> kWindows = {
    {1, {kOwnPid, true}},   // the program's own window
    {2, {0, false}},        // no window (or one already gone)
    {3, {300, true}},       // a browser playing a video
    {4, {400, true}},       // the user's own game
    {5, {500, false}},      // a known game, windowed
    {6, {600, true}},       // an unknown program in full screen
    {7, {700, false}},      // an unknown program in a window
    {8, {800, true}},       // a process whose image cannot be read
    {9, {601, true}},       // another copy of the same unknown program
    {10, {1000, false}},    // a second known game
    {11, {500, false}},     // another window of the first known game
    {12, {501, false}},     // the first known game started again: a new process
};
// Image paths by process id. Ids absent here, such as 800, give no readable image.
const std::map<std::uint32_t, std::string> kPaths = {
    {300, "C:\\Program Files\\Google\\Chrome\\Chrome.EXE"},
    {400, "C:\\Games\\My Game\\MyGame.EXE"},
    {500, "C:\\Steam\\cs2.exe"},
    {600, "D:\\Apps\\Viewer.exe"},
    {501, "C:\\Steam\\cs2.exe"},
    {601, "E:\\Other\\viewer.exe"},
    {700, "D:\\Apps\\Editor.exe"},
    {1000, "C:\\Steam\\dota2.exe"},
};
// Eleven distinct unknown programs in full screen: windows 20..30, processes 2000..2010.
constexpr WindowHandle kManyFirst = 20;

struct World {
    // Every side effect in call order, compared whole in each scenario.
    std::vector<std::string> trace;
    // Answer of ffmpeg_found.
    bool ffmpeg = true;
    // Answer of buffer_running. When true, a new game stops the buffer and starts it again.
    bool session_running = false;
    // Makes write_settings fail with a disk error after recording the write.
    bool write_fails = false;
    // Number of write_settings calls.
    int writes = 0;

    // The callbacks capture this, so the World must outlive the effects they are stored in.
    DetectionEffects effects() {
        DetectionEffects fx;
        fx.own_pid = kOwnPid;
        fx.window_pid = [](WindowHandle w) -> std::uint32_t {
            // Windows 20 to 30 map to processes 2000 to 2010.
            if (w >= kManyFirst && w < kManyFirst + 11) return static_cast<std::uint32_t>(2000 + w - kManyFirst);
            auto it = kWindows.find(w);
            // Unknown windows report pid 0, the same as no window.
            return it == kWindows.end() ? 0 : it->second.pid;
        };
        fx.image_path = [](std::uint32_t pid) -> std::optional<std::string> {
            // Process 2000 + i has the image app<i>.exe, giving eleven distinct programs.
            if (pid >= 2000 && pid < 2011) return "C:\\Apps\\app" + std::to_string(pid - 2000) + ".exe";
            auto it = kPaths.find(pid);
            if (it == kPaths.end()) return std::nullopt;
            return it->second;
        };
        fx.full_screen = [](WindowHandle w) {
            auto it = kWindows.find(w);
            // Windows missing from kWindows, such as 20 to 30, count as full screen.
            return it == kWindows.end() || it->second.full_screen;
        };
        fx.write_settings = [this](const Settings&) -> Status {
            trace.push_back("write");
            ++writes;
            if (write_fails) return make_error("disco cheio (os error 112)");
            return {};
        };
        fx.ffmpeg_found = [this] { return ffmpeg; };
        fx.notify = [this](App&, const std::string& text) { trace.push_back("notify:" + text); };
        fx.buffer_running = [this] { return session_running; };
        fx.start_buffer = [this](App&) { trace.push_back("start"); };
        fx.stop_buffer = [this] { trace.push_back("stop"); };
        fx.log = [this](std::string_view line) { trace.push_back("log:" + std::string(line)); };
        fx.watch_exit = [this](App&, std::uint32_t pid, const std::string& name) {
            trace.push_back("watch:" + std::to_string(pid) + ":" + name);
        };
        // No process handle by default; the scenarios see watching only through watch_exit's trace
        // entry.
        fx.watch_process = [](std::uint32_t) -> std::unique_ptr<platform::ProcessWatch> { return nullptr; };
        // A short poll interval keeps polling watches quick in the exit tests.
        fx.exit_poll_interval = std::chrono::milliseconds(1);
        return fx;
    }

    ShellServices shell() {
        ShellServices s;
        // Records both the event name and its payload. Detection's state change shows up as
        // "state-changed:null".
        s.emit = [this](const std::string& event, const std::string& payload) {
            trace.push_back("event:" + event + ":" + payload);
            return Status{};
        };
        return s;
    }
};

GameEntry entry(std::string name, std::string exe, bool capture) {
    // Every listed entry carries the same stored path, so a case can show that detection keeps it
    // unchanged.
    return GameEntry{std::move(name), std::move(exe), "C:\\stored\\path.exe", capture, std::nullopt, false};
}

std::vector<std::string> detected(const std::string& name, std::uint32_t pid, const std::string& note) {
    // The trace of one detection, in order: log, notice, buffer start, state-changed event, then
    // the exit watch for that pid.
    return {"log:jogo detectado: " + name + " (pid " + std::to_string(pid) + ")", "notify:" + note, "start",
            "event:state-changed:null", "watch:" + std::to_string(pid) + ":" + name};
}

template <class... Parts>
std::vector<std::string> join(Parts... parts) {
    std::vector<std::string> all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

std::string games_text(const std::vector<GameEntry>& games) {
    std::string s;
    for (const auto& g : games) {
        // One line per entry with every field, so a changed path, flag, hotkey or origin shows up
        // in the comparison.
        s += g.name + "|" + g.exe + "|" + g.path + "|" + (g.capture_enabled ? "on" : "off") + "|" +
             (g.hotkey ? *g.hotkey : "null") + "|" + (g.manual ? "manual" : "auto") + ";";
    }
    return s;
}

std::string candidates_text(const std::vector<GameCandidate>& list) {
    std::string s;
    for (const auto& c : list) s += c.exe + "|" + c.path + ";";
    return s;
}

TEST(GameDetection, JudgesEachForegroundWindowInOrder) {
    const GameEntry mine = entry("Meu Jogo", "mygame.exe", true);
    const GameEntry mine_off = entry("Meu Jogo", "mygame.exe", false);
    const GameEntry upper_cs2 = entry("CS", "CS2.exe", true);
    // What a detected known game adds to the list: the name from the table, the path from the
    // process image, capture on, no hotkey, marked auto.
    const std::string cs2_added = "Counter-Strike 2|cs2.exe|C:\\Steam\\cs2.exe|on|null|auto;";
    const auto cs2 = detected("Counter-Strike 2", 500, "Counter-Strike 2: replay buffer ativo");
    const auto dota = detected("Dota 2", 1000, "Dota 2: replay buffer ativo");
    const std::vector<std::string> write{"write"};
    const std::vector<std::string> event{"event:state-changed:null"};

    std::vector<WindowHandle> many;
    std::string many_kept;
    for (WindowHandle w = kManyFirst; w < kManyFirst + 11; ++w) many.push_back(w);
    // The eleven windows offer app0 to app10 in order. Only the ten newest are kept, newest first:
    // app10 down to app1, with app0 dropped.
    for (int i = 10; i >= 1; --i) many_kept += "app" + std::to_string(i) + ".exe|C:\\Apps\\app" + std::to_string(i) + ".exe;";

    struct Case {
        const char* what;
        std::vector<GameEntry> games;
        std::function<void(World&, RuntimeState&)> arrange;
        std::vector<WindowHandle> windows;
        std::vector<std::string> trace;
        std::string current;  // "exe pid path", or empty for none
        std::string candidates;
        std::string games_after;
    };
    const auto none = [](World&, RuntimeState&) {};
    // "CS2.exe" in the list never equals the lower-cased "cs2.exe", so the known game is added
    // beside it. Windows 6, 6 and 9 give one candidate: 9's image lower-cases to the same exe
    // name, so no second entry is made and the first path stays. With buffer off or FFmpeg
    // missing, only the notice text changes; the game still becomes current.
    const Case cases[] = {
        {"own window and no window", {}, none, {1, 2}, {}, "", "", ""},
        {"image that cannot be read, even in full screen", {}, none, {8}, {}, "", "", ""},
        {"deny list, after lower-casing, even in full screen", {}, none, {3}, {}, "", "", ""},
        {"listed game", {mine}, none, {4},
         detected("Meu Jogo", 400, "Meu Jogo: replay buffer ativo"),
         "mygame.exe 400 C:\\Games\\My Game\\MyGame.EXE", "", games_text({mine})},
        {"listed game with capture off, in full screen", {mine_off}, none, {4}, {}, "", "", games_text({mine_off})},
        {"known game joins the list and is saved", {}, none, {5}, join(write, cs2),
         "cs2.exe 500 C:\\Steam\\cs2.exe", "", cs2_added},
        {"known game whose save fails stays listed in memory", {},
         [](World& w, RuntimeState&) { w.write_fails = true; }, {5},
         join(write, std::vector<std::string>{"log:falha ao salvar jogo detectado: disco cheio (os error 112)"}, cs2),
         "cs2.exe 500 C:\\Steam\\cs2.exe", "", cs2_added},
        {"an entry in another case never matches", {upper_cs2}, none, {5}, join(write, cs2),
         "cs2.exe 500 C:\\Steam\\cs2.exe", "", games_text({upper_cs2}) + cs2_added},
        {"unknown program in full screen is offered once; its path is not updated", {}, none, {6, 6, 9}, event, "",
         "viewer.exe|D:\\Apps\\Viewer.exe;", ""},
        {"unknown program in a window", {}, none, {7}, {}, "", "", ""},
        {"eleven candidates keep the ten newest", {}, none, many,
         std::vector<std::string>(11, "event:state-changed:null"), "", many_kept, ""},
        {"the current game in front again", {}, none, {5, 11, 5}, join(write, cs2),
         "cs2.exe 500 C:\\Steam\\cs2.exe", "", cs2_added},
        {"a restarted game is found in the list, not added again, and detected anew", {}, none, {5, 12},
         join(write, cs2, detected("Counter-Strike 2", 501, "Counter-Strike 2: replay buffer ativo")),
         "cs2.exe 501 C:\\Steam\\cs2.exe", "", cs2_added},
        {"a second game replaces the first", {}, none, {5, 10}, join(write, cs2, write, dota),
         "dota2.exe 1000 C:\\Steam\\dota2.exe", "", cs2_added + "Dota 2|dota2.exe|C:\\Steam\\dota2.exe|on|null|auto;"},
        {"a second game while a session runs restarts the buffer for it", {mine},
         [](World& w, RuntimeState&) { w.session_running = true; }, {4, 10},
         join(detected("Meu Jogo", 400, "Meu Jogo: replay buffer ativo"), write,
              std::vector<std::string>{"log:jogo detectado: Dota 2 (pid 1000)", "notify:Dota 2: replay buffer ativo",
                                       "stop", "start", "event:state-changed:null", "watch:1000:Dota 2"}),
         "dota2.exe 1000 C:\\Steam\\dota2.exe", "", games_text({mine}) + "Dota 2|dota2.exe|C:\\Steam\\dota2.exe|on|null|auto;"},
        {"buffer switched off: the game is current all the same", {mine},
         [](World&, RuntimeState& r) { r.buffer_enabled = false; }, {4},
         detected("Meu Jogo", 400, "Jogo detectado: Meu Jogo"), "mygame.exe 400 C:\\Games\\My Game\\MyGame.EXE", "",
         games_text({mine})},
        {"FFmpeg missing: the game is current all the same", {mine}, [](World& w, RuntimeState&) { w.ffmpeg = false; },
         {4}, detected("Meu Jogo", 400, "Jogo detectado: Meu Jogo"), "mygame.exe 400 C:\\Games\\My Game\\MyGame.EXE",
         "", games_text({mine})},
    };

    // A fresh World, App and state per scenario, so no trace or list carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        App app(world.shell());
        Settings settings = default_settings();
        settings.games = c.games;
        RuntimeState runtime = initial_runtime(true, true);
        // Runs before the state is handed to the app, so changes to runtime take effect.
        c.arrange(world, runtime);
        app.manage(std::make_shared<AppState>(settings, runtime));
        const DetectionEffects fx = world.effects();

        // Taken before judging, so the current game's since must fall between this and the time
        // after judging.
        const auto before = unix_seconds(std::chrono::system_clock::now());
        // Each window is judged in turn, as successive foreground changes.
        for (WindowHandle w : c.windows) judge_window(app, fx, w);

        EXPECT_EQ(world.trace, c.trace);
        const RuntimeState after = app.state<AppState>().runtime.copy();
        const auto& game = after.current_game;
        // The current game flattened to "exe pid path", or empty when there is none, matching
        // Case::current.
        EXPECT_EQ(game ? game->exe + " " + std::to_string(game->pid) + " " + game->path : "", c.current);
        if (game) {
            EXPECT_GE(game->since, before);
            EXPECT_LE(game->since, unix_seconds(std::chrono::system_clock::now()));
        }
        EXPECT_EQ(candidates_text(after.candidates), c.candidates);
        EXPECT_EQ(games_text(app.state<AppState>().settings.copy().games), c.games_after);
    }
}

// Each of the sixteen denied programs, in full screen and listed by the user as a game with capture on,
// is passed over: never current, never a candidate, nothing said. The same fixture with a name one
// character away from a denied one ("explorer") is a game, so a misspelt entry in the list shows here.
TEST(GameDetection, EveryDeniedProgramIsPassedOverEvenListedAndInFullScreen) {
    // All sixteen entries are lower case; the fixture upper-cases them, so a match proves the list
    // is checked after lower-casing.
    const char* const denied[] = {
        "vlc.exe",           "msedge.exe",         "chrome.exe",         "lockapp.exe",
        "taskmgr.exe",       "firefox.exe",        "explorer.exe",       "mirevolt.exe",
        "mpc-hc64.exe",      "powerpnt.exe",       "searchhost.exe",     "textinputhost.exe",
        "msedgewebview2.exe", "shellexperiencehost.exe", "applicationframehost.exe", "startmenuexperiencehost.exe",
    };
    const auto judge = [](const std::string& exe) {
        World world;
        App app(world.shell());
        Settings settings = default_settings();
        settings.games = {entry("Programa", exe, true)};
        app.manage(std::make_shared<AppState>(settings, initial_runtime(true, true)));
        DetectionEffects fx = world.effects();
        // Every window belongs to one process, so only the image name decides the outcome.
        fx.window_pid = [](WindowHandle) -> std::uint32_t { return 4242; };
        // The image's file name in capitals: the list is matched after lower-casing.
        fx.image_path = [exe](std::uint32_t) -> std::optional<std::string> {
            std::string file = exe;
            for (char& c : file) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            return "C:\\Programas\\" + file;
        };
        fx.full_screen = [](WindowHandle) { return true; };
        // Any window id works, since every callback ignores it.
        judge_window(app, fx, 77);
        const RuntimeState after = app.state<AppState>().runtime.copy();
        // Judged means the program became the current game or a candidate.
        return std::make_pair(world.trace, after.current_game.has_value() || !after.candidates.empty());
    };
    for (const char* exe : denied) {
        const auto [trace, judged] = judge(exe);
        EXPECT_TRUE(trace.empty()) << exe;
        EXPECT_FALSE(judged) << exe;
    }
    // "explorer" lacks ".exe", so it is not on the deny list; it must be judged, which proves the
    // fixture can let a program through.
    const auto [trace, judged] = judge("explorer");
    EXPECT_TRUE(judged) << "the fixture lets a program that is not denied through";
    EXPECT_FALSE(trace.empty());
}

TEST(GameDetection, WrittenSettingsHoldTheNewKnownGame) {
    World world;
    App app(world.shell());
    app.manage(std::make_shared<AppState>(default_settings(), initial_runtime(true, true)));
    DetectionEffects fx = world.effects();
    std::vector<GameEntry> written;
    // Captures the games as handed to the writer, to show the saved settings already include the
    // newly detected game.
    fx.write_settings = [&](const Settings& s) {
        written = s.games;
        return Status{};
    };
    judge_window(app, fx, 5);
    EXPECT_EQ(games_text(written), "Counter-Strike 2|cs2.exe|C:\\Steam\\cs2.exe|on|null|auto;");
}

// A watch whose answers the test scripts; it counts how often it is asked.
class ScriptedWatch : public platform::ProcessWatch {
public:
    ScriptedWatch(bool can_wait, std::vector<bool> ended, std::size_t& asked)
        : can_wait_(can_wait), ended_(std::move(ended)), asked_(asked) {}
    // True means the system allowed a blocking wait, after which the process counts as ended
    // without polling.
    bool wait_for_end() override { return can_wait_; }
    bool ended() override {
        EXPECT_LT(asked_, ended_.size()) << "asked again after the process had ended";
        // Past the end of the script it answers ended, so a watcher that polls too often stops
        // anyway after the failed expectation.
        return asked_ >= ended_.size() || ended_[asked_++];
    }

private:
    bool can_wait_;
    std::vector<bool> ended_;
    // A reference to the test's counter, which checks that polling stopped at the first true
    // answer.
    std::size_t& asked_;
};

TEST(GameDetection, ExitWatcherEndsOnlyItsOwnGame) {
    struct Case {
        const char* what;
        bool opened;                // the process could be opened when the watch began
        bool can_wait;              // the system granted the right to wait for it
        std::vector<bool> ended;    // the handle's answers to "has it ended?", in order
        std::optional<std::uint32_t> current_pid;
        std::vector<std::string> trace;
        bool cleared;
    };
    const std::vector<std::string> ended{"log:jogo encerrado: Counter-Strike 2", "stop", "event:state-changed:null"};
    const Case cases[] = {
        {"waited for its end", true, true, {}, 500, ended, true},
        {"already gone when opened", false, false, {}, 500, ended, true},
        {"refused the wait: asks the same handle while it still runs", true, false, {false, false, false, true}, 500,
         ended, true},
        {"another game became current meanwhile", true, true, {}, 1000, {}, false},
        {"the current game was already cleared", true, true, {}, std::nullopt, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        App app(world.shell());
        RuntimeState runtime = initial_runtime(true, true);
        // The current game, when there is one, is matched by pid only; the other fields are
        // placeholders.
        if (c.current_pid) runtime.current_game = CurrentGame{"Jogo", "x.exe", "C:\\x.exe", *c.current_pid, 1};
        app.manage(std::make_shared<AppState>(default_settings(), runtime));
        DetectionEffects fx = world.effects();
        std::size_t asked = 0;
        int opened = 0;
        // Opened by its id once, at the start: a later process under the same id is never looked at.
        fx.watch_process = [&](std::uint32_t pid) -> std::unique_ptr<platform::ProcessWatch> {
            EXPECT_EQ(pid, 500u);
            ++opened;
            // A process that cannot be opened is taken as already gone, so the same end trace
            // follows.
            if (!c.opened) return nullptr;
            return std::make_unique<ScriptedWatch>(c.can_wait, c.ended, asked);
        };

        // Returns only after the watch has concluded, so the checks below see its final effects.
        watch_game_exit(app, fx, 500, "Counter-Strike 2");

        EXPECT_EQ(opened, 1);
        // Polling stops at the first "ended" answer, so the count equals the script's length.
        EXPECT_EQ(asked, c.ended.size());
        EXPECT_EQ(world.trace, c.trace);
        const auto game = app.state<AppState>().runtime.copy().current_game;
        // The game is cleared only when the pid being watched is still the current one.
        EXPECT_EQ(game.has_value(), c.current_pid && !c.cleared);
    }
}

// Two games in turn: the first one's exit leaves the second one's buffer alone; the second's ends it.
TEST(GameDetection, FirstGameExitAfterASecondBecameCurrent) {
    World world;
    App app(world.shell());
    app.manage(std::make_shared<AppState>(default_settings(), initial_runtime(true, true)));
    const DetectionEffects fx = world.effects();
    judge_window(app, fx, 5);
    // Window 10 brings in a second known game, which replaces the first as current.
    judge_window(app, fx, 10);
    world.trace.clear();

    // Process 500 is no longer current, so its exit leaves the trace and the buffer untouched.
    watch_game_exit(app, fx, 500, "Counter-Strike 2");
    EXPECT_TRUE(world.trace.empty());
    EXPECT_EQ(app.state<AppState>().runtime.copy().current_game->pid, 1000u);

    // The current game's exit logs, stops the buffer and clears it.
    watch_game_exit(app, fx, 1000, "Dota 2");
    EXPECT_EQ(world.trace, (std::vector<std::string>{"log:jogo encerrado: Dota 2", "stop", "event:state-changed:null"}));
    EXPECT_FALSE(app.state<AppState>().runtime.copy().current_game.has_value());

    world.trace.clear();
    // With nothing current, bringing the first game to the front again gives a full new detection,
    // though it is already listed so nothing is written.
    judge_window(app, fx, 5);  // the first game comes to the front again: detected anew
    EXPECT_EQ(world.trace, detected("Counter-Strike 2", 500, "Counter-Strike 2: replay buffer ativo"));
}

}  // namespace
}  // namespace mv
