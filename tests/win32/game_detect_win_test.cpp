#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "app.h"
#include "game_detect/game_detect.h"
#include "platform/foreground.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/process_wait.h"
#include "state/state.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

const std::string kChild = test::built_program("mirevolt_test_child");

platform::Process start_child(std::vector<std::string> args) {
    platform::ProcessOptions o;
    o.argv = {kChild};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    auto p = platform::start_process(o);
    if (!p) ADD_FAILURE() << p.error();
    return std::move(p.value());
}

std::uint64_t handle_of(HWND hwnd) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd)); }

TEST(WinGameDetect, ImagePathOfARunningAndAnExitedChild) {
    platform::Process p = start_child({"sleep", "60000"});
    auto path = exe_path_of_pid(p.pid());
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(platform::canonical_path(*path), platform::canonical_path(kChild));
    EXPECT_EQ(exe_name_of_path(*path), "mirevolt_test_child.exe");
    p.kill();
    ASSERT_TRUE(p.wait_for(30s).has_value());
    EXPECT_EQ(exe_path_of_pid(p.pid()), std::nullopt) << "the process has exited";
    EXPECT_EQ(exe_path_of_pid(0), std::nullopt);
}

// The window of a child started in "window" mode, once it exists.
std::uint64_t child_window(std::uint32_t pid) {
    std::uint64_t found = 0;
    test::wait_until([&] {
        for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"MirevoltTestChildWindow", nullptr));) {
            if (platform::window_process_id(handle_of(w)) == pid) found = handle_of(w);
        }
        return found != 0;
    });
    return found;
}

TEST(WinGameDetect, FullScreenOnAScreenSizedWindowOnly) {
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    const DetectionEffects fx = detection_effects();
    struct Case {
        int width, height;
        bool full;
    };
    const Case cases[] = {
        {w, h, true},
        {w, h - 40, false},  // as a maximised window above a taskbar
        {800, 600, false},
    };
    for (const Case& c : cases) {
        platform::Process p = start_child({"window", std::to_string(c.width), std::to_string(c.height)});
        const std::uint64_t window = child_window(p.pid());
        ASSERT_NE(window, 0u);
        EXPECT_EQ(fx.full_screen(window), c.full) << c.width << "x" << c.height;

        // The window's process exits between two questions: no process, no rectangle, never full screen.
        p.kill();
        ASSERT_TRUE(p.wait_for(30s).has_value());
        EXPECT_TRUE(test::wait_until([&] { return platform::window_process_id(window) == 0; }));
        EXPECT_EQ(platform::window_rect(window), std::nullopt);
        EXPECT_FALSE(fx.full_screen(window));
    }
}

// The real watch on a child, with the right to wait and without it (as a game guarded by its anti-cheat
// answers): either way the handle taken at the start sees the end, and the game is cleared once.
TEST(WinGameDetect, ExitWatcherOnARealChild) {
    EXPECT_EQ(platform::watch_process(0xFFFFFFF0u), nullptr) << "no such process";
    for (auto rights : {platform::WatchRights::wait_or_query, platform::WatchRights::query_only}) {
        SCOPED_TRACE(rights == platform::WatchRights::query_only ? "query only" : "wait");
        test::ScopedAppEnv env;
        ShellServices shell;
        std::atomic<int> events{0};
        shell.emit = [&](const std::string&, const std::string&) {
            ++events;
            return Status{};
        };
        App app(shell);
        platform::Process p = start_child({"sleep", "60000"});
        RuntimeState runtime = initial_runtime(true, true);
        runtime.current_game = CurrentGame{"Jogo Teste", "mirevolt_test_child.exe", kChild, p.pid(), 1};
        app.manage(std::make_shared<AppState>(default_settings(), runtime));

        DetectionEffects fx = detection_effects();
        std::atomic<int> stops{0};
        fx.stop_buffer = [&] { ++stops; };
        fx.watch_process = [rights](std::uint32_t pid) { return platform::watch_process(pid, rights); };
        fx.exit_poll_interval = 50ms;
        auto watcher = std::async(std::launch::async, [&] { watch_game_exit(app, fx, p.pid(), "Jogo Teste"); });
        EXPECT_EQ(watcher.wait_for(300ms), std::future_status::timeout) << "the game still runs";
        p.kill();
        ASSERT_EQ(watcher.wait_for(30s), std::future_status::ready);
        EXPECT_FALSE(app.state<AppState>().runtime.copy().current_game.has_value());
        EXPECT_TRUE(test::log_has("jogo encerrado: Jogo Teste"));
        EXPECT_EQ(events.load(), 1);
        EXPECT_EQ(stops.load(), 1);
    }
}

// A window that came to the front before the hook was set, as a game started with the program does,
// is reported when the watch begins.
TEST(WinGameDetect, TheWindowInFrontWhenTheWatchBeginsIsReported) {
    platform::Process a = start_child({"window", "300", "200", "announce"});
    ASSERT_TRUE(test::wait_until([&] { return platform::window_process_id(platform::foreground_window()) == a.pid(); }))
        << "the child's window did not come to the front";

    auto [tx, rx] = make_channel<WindowHandle>();
    platform::ForegroundWatch watch;
    std::thread hook([&] { watch.run([&](std::uint64_t w) { tx.send(w); }); });
    const std::optional<WindowHandle> first = rx.recv_for(20s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(platform::window_process_id(*first), a.pid());

    watch.stop();
    hook.join();
    a.kill();
}

// The hook hears foreground changes of other processes' windows and sends only those about a window
// itself (object id 0) into the foreground channel, in order.
TEST(WinGameDetect, ForegroundChangesBetweenTwoWindowsReachTheChannel) {
    auto [tx, rx] = make_channel<WindowHandle>();
    ASSERT_TRUE(FOREGROUND_SENDER.set(tx));
    platform::ForegroundWatch watch;
    std::thread hook([&] { watch.run(on_foreground_event); });

    std::vector<std::uint32_t> pids;
    std::vector<std::uint64_t> seen;  // what reached the channel from the test's children, in order
    // Receives until `count` handles of the children have arrived.
    auto receive = [&](std::size_t count) {
        test::wait_until([&] {
            if (auto w = rx.recv_for(200ms)) {
                const std::uint32_t pid = platform::window_process_id(*w);
                if (std::find(pids.begin(), pids.end(), pid) != pids.end()) seen.push_back(*w);
            }
            return seen.size() >= count;
        });
    };
    auto to_front = [](std::uint64_t w) { PostMessageW(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w)), WM_APP, 0, 0); };

    platform::Process a = start_child({"window", "300", "200", "announce"});
    pids.push_back(a.pid());
    receive(1);
    ASSERT_EQ(seen.size(), 1u);
    const std::uint64_t wa = seen[0];
    platform::Process b = start_child({"window", "300", "200", "announce"});
    pids.push_back(b.pid());
    receive(2);
    ASSERT_EQ(seen.size(), 2u);
    const std::uint64_t wb = seen[1];
    to_front(wa);
    receive(3);
    to_front(wb);
    receive(4);
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{wa, wb, wa, wb}));
    EXPECT_EQ(platform::window_process_id(wa), a.pid());
    EXPECT_EQ(platform::window_process_id(wb), b.pid());

    watch.stop();
    hook.join();
    a.kill();
    b.kill();
}

}  // namespace
}  // namespace mv
