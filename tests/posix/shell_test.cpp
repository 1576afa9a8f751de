/*
 * Tests the shell's run loop through its public calls. run takes handlers and calls on_start
 * first. It then serves posted work and raises run events until an exit is decided, and returns
 * that exit code. Recorder supplies the handlers and turns each run event into a short text, so
 * every test compares the exact event sequence with an expected list. The tests also fix ordering
 * and lifetime rules: exit requests fail outside a loop, signals become exit requests, and windows
 * last only as long as one loop.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/shell.h"

namespace mv::platform::shell {
namespace {

// Every run event as one short text, in the order raised.
struct Recorder {
    // Holds one text per event, in the order the handler received them.
    std::vector<std::string> seen;
    // An optional hook that runs after the event is recorded, so a test can set prevent_exit or
    // post more work in reply.
    std::function<void(RunEvent&)> also;

    Handlers handlers(std::function<Status()> on_start) {
        Handlers h;
        h.on_start = std::move(on_start);
        // This lambda captures this, so the Recorder must outlive the run call that uses these
        // handlers.
        h.on_run_event = [this](RunEvent& e) {
            switch (e.kind) {
                case RunEventKind::exit:
                    seen.push_back("exit");
                    break;
                case RunEventKind::exit_requested:
                    // An exit request without a code is recorded as a plain "exit_requested". The
                    // close tests rely on this to tell a window-close exit from request_exit(n).
                    seen.push_back(e.exit_code ? "exit_requested " + std::to_string(*e.exit_code)
                                               : std::string("exit_requested"));
                    break;
                case RunEventKind::close_requested:
                    seen.push_back("close_requested " + e.window_label);
                    break;
                case RunEventKind::session_ending:
                    seen.push_back("session_ending");
                    break;
            }
            // The hook runs after the push, so the recorded order stays the raised order even when
            // the hook requests another exit.
            if (also) also(e);
        };
        return h;
    }
};

// Gives every test the same window labelled main, with only the url changing.
WindowSpec main_window(const std::string& url = "index.html") {
    return WindowSpec{"main", url, "Mirevolt", 1180, 760, 560, 480};
}

TEST(Shell, ExitRequestedThenExitAndTheCodeIsReturned) {
    Recorder r;
    std::vector<std::string> order;
    EXPECT_FALSE(request_exit(9)) << "no loop is running";
    post([&] { order.push_back("posted before the loop"); });
    int code = run(r.handlers([&] {
        order.push_back("on_start");
        post([&] { order.push_back("posted"); });
        EXPECT_TRUE(request_exit(3));
        post([&] { order.push_back("after the exit request"); });
        return Status{};
    }));
    EXPECT_EQ(code, 3);
    // The work posted before run is served right after on_start. The work posted after
    // request_exit(3) is missing because this loop does not serve it.
    EXPECT_EQ(order, (std::vector<std::string>{"on_start", "posted before the loop", "posted"}));
    EXPECT_EQ(r.seen, (std::vector<std::string>{"exit_requested 3", "exit"}));
    EXPECT_FALSE(request_exit(0)) << "the loop has ended";

    // Work posted after the exit was decided waits for the next loop.
    Recorder next;
    std::vector<std::string> before;
    // A second run shows the leftover post was kept. Its on_start copies order, and the loop then
    // serves the leftover, so order ends one entry longer.
    EXPECT_EQ(run(next.handlers([&] {
                  before = order;
                  request_exit(0);
                  return Status{};
              })),
              0);
    EXPECT_EQ(order.back(), "after the exit request");
    EXPECT_EQ(before.size() + 1, order.size());
}

TEST(Shell, APreventedExitKeepsTheLoopRunning) {
    Recorder r;
    int handled_after = 0;
    r.also = [&](RunEvent& e) {
        if (e.kind == RunEventKind::exit_requested && e.exit_code == 5) {
            // Setting prevent_exit cancels the exit with code 5. The posted request_exit(7) then
            // ends the loop, so run returns 7 and handled_after counts one run.
            e.prevent_exit = true;
            post([&] {
                ++handled_after;
                request_exit(7);
            });
        }
    };
    EXPECT_EQ(run(r.handlers([] {
                  request_exit(5);
                  return Status{};
              })),
              7);
    EXPECT_EQ(handled_after, 1);
    EXPECT_EQ(r.seen, (std::vector<std::string>{"exit_requested 5", "exit_requested 7", "exit"}));
}

TEST(Shell, AFailedStartIsWrittenToStandardErrorAndEndsWithCodeOne) {
    Recorder r;
    testing::internal::CaptureStderr();
    // When on_start fails, no event is raised, its message goes to standard error and run returns
    // 1.
    int code = run(r.handlers([] { return Status(make_error("falha ao criar a bandeja")); }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("falha ao criar a bandeja"), std::string::npos) << err;
    EXPECT_TRUE(r.seen.empty());
}

TEST(Shell, InterruptAndTerminateAskForExitCodeZero) {
    // Each signal is turned into exit_requested with code 0, just like request_exit(0).
    for (int sig : {SIGINT, SIGTERM}) {
        Recorder r;
        EXPECT_EQ(run(r.handlers([sig] {
                      ::raise(sig);  // held by the loop's mask until the loop reads it
                      return Status{};
                  })),
                  0)
            << sig;
        EXPECT_EQ(r.seen, (std::vector<std::string>{"exit_requested 0", "exit"})) << sig;
    }
}

TEST(Shell, WindowOperationsKeepStateAndTraceOneLineEach) {
    Recorder r;
    std::vector<Status> results;
    testing::internal::CaptureStderr();
    run(r.handlers([&] {
        results.push_back(window_focus("main"));  // no window yet
        EXPECT_FALSE(window_exists("main"));
        results.push_back(create_window(main_window("index.html#mixer")));
        EXPECT_TRUE(window_exists("main"));
        results.push_back(create_window(main_window()));  // one window per label
        results.push_back(window_unminimize("main"));
        results.push_back(window_show("main"));
        results.push_back(window_focus("main"));
        results.push_back(emit("navigate", "\"settings\""));
        request_exit(0);
        return Status{};
    }));
    const std::string err = testing::internal::GetCapturedStderr();
    // The expected results are: index 0 fails because no window exists yet, index 2 fails on a
    // duplicate label, and every other call succeeds.
    ASSERT_EQ(results.size(), 7u);
    EXPECT_FALSE(results[0].ok());
    EXPECT_TRUE(results[1].ok());
    EXPECT_FALSE(results[2].ok());
    for (std::size_t i = 3; i < results.size(); ++i) EXPECT_TRUE(results[i].ok()) << i;
    // Only successful operations write a trace line, so the failed focus and the duplicate create
    // add nothing. The first create traces its url.
    EXPECT_EQ(err,
              "window main: create index.html#mixer\n"
              "window main: unminimize\n"
              "window main: show\n"
              "window main: focus\n"
              "event navigate: \"settings\"\n");
    EXPECT_FALSE(window_exists("main")) << "windows end with the loop";
}

TEST(Shell, ClosingTheLastWindowDestroysItThenAsksToExitWithoutCode) {
    // Close to tray: the handler does nothing on close and prevents the exit that has no code.
    Recorder tray;
    tray.also = [&](RunEvent& e) {
        // Closing the last window raises a codeless exit request. Preventing it and posting
        // request_exit(4) lets the test check afterwards that the window was already destroyed.
        if (e.kind == RunEventKind::exit_requested && !e.exit_code) {
            e.prevent_exit = true;
            post([] { request_exit(4); });
        }
    };
    bool existed_after_close = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(tray.handlers([&] {
                  (void)create_window(main_window());
                  request_close("main");
                  request_close("other");  // no such window: ignored
                  post([&] { existed_after_close = window_exists("main"); });
                  return Status{};
              })),
              4);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(existed_after_close);
    EXPECT_NE(err.find("window main: destroy\n"), std::string::npos) << err;
    EXPECT_EQ(tray.seen, (std::vector<std::string>{"close_requested main", "exit_requested", "exit_requested 4",
                                                   "exit"}));

    // Not to tray: the handler exits on close; the window is not destroyed first.
    Recorder quit;
    quit.also = [&](RunEvent& e) {
        // Exiting from inside close_requested ends the loop before the window is destroyed, so no
        // destroy line is traced.
        if (e.kind == RunEventKind::close_requested) request_exit(0);
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(quit.handlers([&] {
                  (void)create_window(main_window());
                  request_close("main");
                  return Status{};
              })),
              0);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("destroy"), std::string::npos);
    EXPECT_EQ(quit.seen, (std::vector<std::string>{"close_requested main", "exit_requested 0", "exit"}));

    // Nobody prevents the exit without a code: the loop ends with 0.
    Recorder plain;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(plain.handlers([&] {
                  (void)create_window(main_window());
                  request_close("main");
                  return Status{};
              })),
              0);
    testing::internal::GetCapturedStderr();
    // A codeless exit request that no handler prevents ends the loop with code 0.
    EXPECT_EQ(plain.seen, (std::vector<std::string>{"close_requested main", "exit_requested", "exit"}));
}

}  // namespace
}  // namespace mv::platform::shell
