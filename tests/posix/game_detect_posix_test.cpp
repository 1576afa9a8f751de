#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "app.h"
#include "game_detect/game_detect.h"
#include "platform/foreground.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/process_wait.h"
#include "posix/x11_test_support.h"
#include "settings/settings_file.h"
#include "state/state.h"
#include "support/test_support.h"
#include "util/utf8.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string child() { return test::built_program("mirevolt_test_child"); }
std::string window_program() { return test::built_program("mirevolt_test_window"); }

// A copy of a built program under another name, as a game's executable would be.
std::string copy_program(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
}

platform::Process start(std::vector<std::string> argv) {
    platform::ProcessOptions o;
    o.argv = std::move(argv);
    auto p = platform::start_process(o);
    if (!p) ADD_FAILURE() << p.error();
    return std::move(p.value());
}

// A folder under `base` whose path, with "/" and `file` after it, is exactly `units` UTF-16 units long;
// every folder name but the last is `filler` repeated (one unit each, whatever its bytes).
std::string path_of_units(const std::string& base, std::size_t units, const std::string& filler, const std::string& file) {
    std::string path = base;
    std::size_t have = base.size() + 1 + file.size();  // the base is ASCII
    while (have < units) {
        const std::size_t left = units - have;  // each folder costs its name and one separator
        std::size_t n = std::min<std::size_t>(100, left - 1);
        if (left - (n + 1) == 1) --n;  // never leave room for an empty name
        std::string name;
        for (std::size_t i = 0; i < n; ++i) name += i == 0 ? "d" : filler;
        path += "/" + name;
        have += 1 + n;
    }
    return path + "/" + file;
}

TEST(ImagePath, RunningExitedAndTooLong) {
    test::TempDir dir;
    const std::string base = platform::canonical_path(dir.path()).value();

    platform::Process running = start({child(), "sleep", "60000"});
    EXPECT_EQ(exe_path_of_pid(running.pid()), platform::canonical_path(child()));
    EXPECT_EQ(exe_path_of_pid(0), std::nullopt);

    struct Case {
        std::size_t units;
        const char* filler;
        bool given;
    };
    const Case cases[] = {
        {1023, "x", true},
        {1024, "x", false},
        {1300, "x", false},
        {1023, "\xC3\xA9", true},    // é: two bytes, one unit; the path has far more than 1023 bytes
        {1024, "\xC3\xA9", false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string exe = path_of_units(base + "/" + std::to_string(i), c.units, c.filler, "Game.EXE");
        copy_program(child(), exe);
        platform::Process p = start({exe, "sleep", "60000"});
        auto path = exe_path_of_pid(p.pid());
        EXPECT_EQ(path.has_value(), c.given) << c.units << " units, " << exe.size() << " bytes";
        if (path) {
            EXPECT_EQ(*path, exe);
            EXPECT_EQ(exe_name_of_path(*path), "game.exe");
        }
        p.kill();
        p.wait_for(20s);
    }

    running.kill();
    ASSERT_TRUE(running.wait_for(20s).has_value());
    EXPECT_EQ(exe_path_of_pid(running.pid()), std::nullopt) << "gone once it has exited";
}

// A known game started from a folder whose name is not UTF-8: its path is kept as text, U+FFFD for
// the stray byte, so the settings file stays UTF-8 and the next start keeps every setting.
TEST(ImagePath, AKnownGameInAFolderThatIsNotUtf8IsSavedAsText) {
    test::ScopedAppEnv env;
    const std::string base = platform::canonical_path(env.dir().path()).value();
    const std::string game = copy_program(child(), base + "/Jogos\xFF/CS2.exe");
    platform::Process running = start({game, "sleep", "60000"});

    App app(ShellServices{.emit = [](const std::string&, const std::string&) { return Status{}; }});
    Settings settings = default_settings();
    settings.recording.fps = 30;  // anything but a default, to see it survive
    app.manage(std::make_shared<AppState>(settings, initial_runtime(true, true)));
    DetectionEffects fx = detection_effects();
    fx.window_pid = [&](WindowHandle) { return running.pid(); };
    fx.notify = [](App&, const std::string&) {};
    fx.start_buffer = [](App&) {};
    fx.watch_exit = [](App&, std::uint32_t, const std::string&) {};
    judge_window(app, fx, 1);

    const std::string as_text = base + "/Jogos\xEF\xBF\xBD/CS2.exe";
    const auto current = app.state<AppState>().runtime.copy().current_game;
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->path, as_text);
    EXPECT_TRUE(is_valid_utf8(test::read_text(settings_path())));
    const Settings loaded = load_settings();
    EXPECT_FALSE(test::log_has("settings corrompido"));
    ASSERT_EQ(loaded.games.size(), 1u);
    EXPECT_EQ(loaded.games[0], (GameEntry{"Counter-Strike 2", "cs2.exe", as_text, true, std::nullopt, false}));
    EXPECT_EQ(loaded.recording.fps, 30u);

    running.kill();
    running.wait_for(20s);
}

TEST(ProcessWait, OneHandleWaitsForTheEndOrAnswersItsExit) {
    EXPECT_EQ(platform::watch_process(0), nullptr);
    EXPECT_EQ(platform::watch_process(0x7FFFFFF0u), nullptr) << "no such process";

    for (auto rights : {platform::WatchRights::wait_or_query, platform::WatchRights::query_only}) {
        platform::Process p = start({child(), "sleep", "60000"});
        auto watch = platform::watch_process(p.pid(), rights);
        ASSERT_NE(watch, nullptr);
        EXPECT_FALSE(watch->ended());
        if (rights == platform::WatchRights::query_only) {
            EXPECT_FALSE(watch->wait_for_end()) << "a watch without the right to wait returns at once";
            p.kill();
            ASSERT_TRUE(p.wait_for(20s).has_value());
            EXPECT_TRUE(watch->ended());
            continue;
        }
        auto waited = std::async(std::launch::async, [&] { return watch->wait_for_end(); });
        EXPECT_EQ(waited.wait_for(300ms), std::future_status::timeout) << "returned while the process runs";
        p.kill();
        ASSERT_EQ(waited.wait_for(20s), std::future_status::ready);
        EXPECT_TRUE(waited.get());
        EXPECT_TRUE(watch->ended());
    }
}

// ---- X11 ----

struct RecordingShell {
    std::mutex mu;
    std::vector<std::string> events;
    ShellServices services() {
        ShellServices s;
        s.emit = [this](const std::string& e, const std::string&) {
            std::lock_guard lock(mu);
            events.push_back(e);
            return Status{};
        };
        return s;
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return events.size();
    }
};

#define REQUIRE_XVFB(x) \
    if (!(x).ok()) GTEST_SKIP() << "no Xvfb here"

TEST(X11Foreground, WindowFactsFromTheServer) {
    test::ScopedXvfb x(640, 480);
    REQUIRE_XVFB(x);
    EXPECT_EQ(platform::foreground_window(), 0u) << "no window manager has named one yet";

    auto full = test::open_test_window(window_program(), 640, 480, "cheia", true);
    auto small = test::open_test_window(window_program(), 320, 200, "pequena");
    ASSERT_TRUE(full && small);

    EXPECT_EQ(platform::foreground_window(), full->id);
    EXPECT_EQ(platform::window_process_id(full->id), full->process.pid());
    EXPECT_EQ(platform::window_process_id(small->id), small->process.pid());
    EXPECT_EQ(platform::window_rect(full->id), (platform::Rect{0, 0, 640, 480}));
    EXPECT_EQ(platform::window_rect(small->id), (platform::Rect{0, 0, 320, 200}));
    EXPECT_EQ(platform::monitor_rect_of(small->id), (platform::Rect{0, 0, 640, 480}));

    // The window's process exits between two questions: every answer is "nothing", never a crash.
    small->process.kill();
    small->process.wait_for(20s);
    ASSERT_TRUE(test::wait_until([&] { return platform::window_rect(small->id) == std::nullopt; }));
    EXPECT_EQ(platform::window_process_id(small->id), 0u);
    EXPECT_EQ(platform::monitor_rect_of(small->id), std::nullopt);
    EXPECT_EQ(platform::window_process_id(0), 0u);
}

TEST(X11Foreground, ChangesReachTheForegroundChannel) {
    test::ScopedXvfb x(640, 480);
    REQUIRE_XVFB(x);
    auto a = test::open_test_window(window_program(), 200, 100, "a");
    auto b = test::open_test_window(window_program(), 200, 100, "b");
    ASSERT_TRUE(a && b);

    auto [tx, rx] = make_channel<WindowHandle>();
    ASSERT_TRUE(FOREGROUND_SENDER.set(tx));
    platform::ForegroundWatch watch;
    std::thread hook([&] { watch.run(on_foreground_event); });

    // The watch must be listening before the first change: repeat the first one until it arrives.
    ASSERT_TRUE(test::wait_until([&] {
        test::set_active_window(x.display(), a->id);
        return rx.recv_for(100ms) == a->id;
    }));
    while (rx.try_recv()) {
    }
    // Each change is read when it arrives, as a window manager makes them: one at a time.
    for (std::uint64_t w : {b->id, a->id, a->id, std::uint64_t{0}}) {
        test::set_active_window(x.display(), w);
        EXPECT_EQ(rx.recv_for(20s), w);
    }

    watch.stop();
    hook.join();
}

// A window brought to the front before the watch listens, as a game started with the program is, is
// reported when the watch begins.
TEST(X11Foreground, TheWindowInFrontWhenTheWatchBeginsIsReported) {
    test::ScopedXvfb x(640, 480);
    REQUIRE_XVFB(x);
    auto game = test::open_test_window(window_program(), 200, 100, "game", true);
    ASSERT_TRUE(game);
    auto [tx, rx] = make_channel<WindowHandle>();
    platform::ForegroundWatch watch;
    std::thread hook([&] { watch.run([&](std::uint64_t w) { tx.send(w); }); });
    EXPECT_EQ(rx.recv_for(20s), game->id);
    watch.stop();
    hook.join();
}

// A copy of the test window named as a known game is judged from the real window and process facts:
// the game joins the list and the file, becomes current, and its end clears it.
TEST(X11Foreground, KnownGameWindowBecomesCurrentAndItsEndClearsIt) {
    test::ScopedAppEnv env;
    test::ScopedXvfb x(640, 480);
    REQUIRE_XVFB(x);
    const std::string game = copy_program(window_program(), env.dir().file("Jogos/CS2.exe"));
    const std::string viewer = copy_program(window_program(), env.dir().file("Apps/viewer.exe"));
    auto windowed_viewer = test::open_test_window(viewer, 320, 200, "viewer");
    auto full_viewer = test::open_test_window(viewer, 640, 480, "viewer");
    auto cs2 = test::open_test_window(game, 640, 480, "Counter-Strike 2", true);
    ASSERT_TRUE(windowed_viewer && full_viewer && cs2);

    RecordingShell shell;
    App app(shell.services());
    app.manage(std::make_shared<AppState>(default_settings(), initial_runtime(true, true)));
    // Real windows, processes, settings file and log; the buffer and the notifications are recorded.
    DetectionEffects fx = detection_effects();
    std::atomic<int> starts{0}, stops{0};
    fx.notify = [](App&, const std::string&) {};
    fx.start_buffer = [&](App&) { ++starts; };
    fx.stop_buffer = [&] { ++stops; };
    fx.watch_exit = [](App&, std::uint32_t, const std::string&) {};
    auto& state = app.state<AppState>();

    judge_window(app, fx, windowed_viewer->id);
    EXPECT_TRUE(state.runtime.copy().candidates.empty()) << "a window smaller than the screen";
    judge_window(app, fx, full_viewer->id);
    EXPECT_EQ(state.runtime.copy().candidates, (std::vector<GameCandidate>{{"viewer.exe", viewer}}));

    judge_window(app, fx, platform::foreground_window());
    auto current = state.runtime.copy().current_game;
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->name, "Counter-Strike 2");
    EXPECT_EQ(current->exe, "cs2.exe");
    EXPECT_EQ(current->path, game);
    EXPECT_EQ(current->pid, cs2->process.pid());
    EXPECT_TRUE(test::log_has("jogo detectado: Counter-Strike 2 (pid " + std::to_string(cs2->process.pid()) + ")"));
    const Settings saved = load_settings();
    ASSERT_EQ(saved.games.size(), 1u);
    EXPECT_EQ(saved.games[0], (GameEntry{"Counter-Strike 2", "cs2.exe", game, true, std::nullopt, false}));

    auto watcher = std::async(std::launch::async, [&] { watch_game_exit(app, fx, current->pid, current->name); });
    EXPECT_EQ(watcher.wait_for(300ms), std::future_status::timeout) << "the game still runs";
    cs2->process.kill();
    ASSERT_EQ(watcher.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(state.runtime.copy().current_game.has_value());
    EXPECT_TRUE(test::log_has("jogo encerrado: Counter-Strike 2"));
    EXPECT_EQ(shell.count(), 3u) << "candidate, detection, exit";
    EXPECT_EQ(starts.load(), 1);
    EXPECT_EQ(stops.load(), 1);
}

}  // namespace
}  // namespace mv
