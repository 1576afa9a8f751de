#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"
#include "platform/win32/window_screen.h"
#include "support/test_support.h"
#include "win32/alert_box.h"

namespace mv::platform::shell {
namespace {

using namespace std::chrono_literals;

WindowSpec main_spec() {
    WindowSpec spec;
    spec.label = "main";
    spec.url = "index.html";
    spec.title = "Mirevolt";
    spec.width = 1180;
    spec.height = 760;
    spec.min_width = 560;
    spec.min_height = 480;
    spec.web_view = false;  // the window's own behaviour; the web view is tested on its own
    return spec;
}

HWND main_hwnd() { return FindWindowW(L"MirevoltWindow", nullptr); }

HWND own_session_window() {
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"MirevoltSession", nullptr));) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId()) return w;
    }
    return nullptr;
}

// Records the run events as "kind[:detail]" and applies the test's policy to them.
struct Recorder {
    std::vector<std::string> events;
    bool prevent_last_window_exit = true;
    bool exit_on_close = false;

    Handlers handlers(std::function<Status()> on_start) {
        Handlers h;
        h.on_start = std::move(on_start);
        h.on_run_event = [this](RunEvent& e) {
            switch (e.kind) {
                case RunEventKind::exit:
                    events.push_back("exit");
                    break;
                case RunEventKind::exit_requested:
                    events.push_back("exit_requested:" + (e.exit_code ? std::to_string(*e.exit_code) : "none"));
                    if (!e.exit_code && prevent_last_window_exit) e.prevent_exit = true;
                    break;
                case RunEventKind::close_requested:
                    events.push_back("close_requested:" + e.window_label);
                    if (exit_on_close) request_exit(0);
                    break;
                case RunEventKind::session_ending:
                    events.push_back("session_ending");
                    break;
            }
        };
        return h;
    }
};

// Runs the loop with a guard that ends a stuck test instead of hanging the whole run.
int run_guarded(Handlers handlers) {
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    std::thread guard([&] {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, 60s, [&] { return returned; })) {
            ADD_FAILURE() << "the event loop did not finish";
            request_exit(99);
        }
    });
    const int code = run(std::move(handlers));
    {
        std::lock_guard lock(m);
        returned = true;
    }
    cv.notify_one();
    guard.join();
    return code;
}

// Runs `step` on the main thread once the messages already queued have been handled.
void then(std::function<void()> step) {
    post([step = std::move(step)] { post(step); });
}

TEST(WinShell, MainWindowHasItsInnerSizeTitleAndMinimum) {
    Recorder rec;
    int client_w = 0, client_h = 0, clamped_w = 0, clamped_h = 0;
    UINT dpi = 96;
    std::wstring title;
    const int code = run_guarded(rec.handlers([&]() -> Status {
        if (auto st = create_window(main_spec()); !st) return st;
        EXPECT_FALSE(create_window(main_spec()).ok()) << "one window per label";
        then([&] {
            HWND hwnd = main_hwnd();
            EXPECT_NE(hwnd, nullptr);
            EXPECT_TRUE(window_exists("main"));
            dpi = GetDpiForWindow(hwnd);
            RECT rc;
            GetClientRect(hwnd, &rc);
            client_w = rc.right;
            client_h = rc.bottom;
            wchar_t text[64] = {};
            GetWindowTextW(hwnd, text, 64);
            title = text;
            // The system applies the minimum whenever the size changes, by the user or by code.
            SetWindowPos(hwnd, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
            GetClientRect(hwnd, &rc);
            clamped_w = rc.right;
            clamped_h = rc.bottom;
            request_exit(0);
        });
        return {};
    }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(title, L"Mirevolt");
    EXPECT_EQ(client_w, MulDiv(1180, static_cast<int>(dpi), 96));
    EXPECT_EQ(client_h, MulDiv(760, static_cast<int>(dpi), 96));
    EXPECT_EQ(clamped_w, MulDiv(560, static_cast<int>(dpi), 96));
    EXPECT_EQ(clamped_h, MulDiv(480, static_cast<int>(dpi), 96));
    EXPECT_FALSE(window_exists("main")) << "the run takes its windows with it";
}

TEST(WinShell, CloseToTrayKeepsRunningUntilAnExplicitExit) {
    Recorder rec;
    bool exists_after_close = true;
    const int code = run_guarded(rec.handlers([&]() -> Status {
        if (auto st = create_window(main_spec()); !st) return st;
        request_close("main");
        // The close, the window's end and the prevented exit have all been handled by then.
        then([&] {
            then([&] {
                exists_after_close = window_exists("main");
                EXPECT_FALSE(window_show("main").ok());
                EXPECT_TRUE(request_exit(7));
            });
        });
        return {};
    }));
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(exists_after_close);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"close_requested:main", "exit_requested:none",
                                                   "exit_requested:7", "exit"}));
}

TEST(WinShell, CloseThatExitsEndsTheLoopWithItsCode) {
    Recorder rec;
    rec.exit_on_close = true;
    const int code = run_guarded(rec.handlers([&]() -> Status {
        if (auto st = create_window(main_spec()); !st) return st;
        request_close("main");
        return {};
    }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"close_requested:main", "exit_requested:0", "exit"}));
}

TEST(WinShell, LastWindowClosedEndsTheLoopUnlessPrevented) {
    Recorder rec;
    rec.prevent_last_window_exit = false;
    const int code = run_guarded(rec.handlers([&]() -> Status {
        if (auto st = create_window(main_spec()); !st) return st;
        request_close("main");
        return {};
    }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"close_requested:main", "exit_requested:none", "exit"}));
}

TEST(WinShell, ExitRequestedWithACodeCanBePrevented) {
    Handlers h;
    std::vector<int> codes;
    h.on_run_event = [&](RunEvent& e) {
        if (e.kind != RunEventKind::exit_requested) return;
        codes.push_back(e.exit_code.value_or(-1));
        if (e.exit_code == 5) e.prevent_exit = true;
    };
    h.on_start = [] {
        request_exit(5);
        request_exit(6);
        return Status{};
    };
    EXPECT_EQ(run_guarded(std::move(h)), 6);
    EXPECT_EQ(codes, (std::vector<int>{5, 6}));
}

TEST(WinShell, PostRunsOnTheMainThreadFromAnyThread) {
    const DWORD main_thread = GetCurrentThreadId();
    std::vector<DWORD> ran_on;
    Handlers h;
    h.on_start = [&] {
        std::thread([&] {
            for (int i = 0; i < 3; ++i) post([&] { ran_on.push_back(GetCurrentThreadId()); });
            post([] { request_exit(0); });
        }).detach();
        return Status{};
    };
    EXPECT_EQ(run_guarded(std::move(h)), 0);
    EXPECT_EQ(ran_on, (std::vector<DWORD>(3, main_thread)));
    EXPECT_FALSE(request_exit(0)) << "no loop is running";
}

TEST(WinShell, FailedStartEndsWithCodeOneAndNoEventsAndIsLogged) {
    test::ScopedAppEnv env;
    Recorder rec;
    const int code = run_guarded(rec.handlers([] { return Status(make_error("bandeja indisponível")); }));
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_TRUE(test::log_has("] falha ao iniciar: bandeja indispon\xC3\xADvel\n")) << "a GUI program has no console";
}

// Windows sends the end of the session to every top-level window, from outside the loop's thread. The
// query is never refused; the end itself runs the handler and ends the run inside the message, because
// the process may be ended as soon as it returns. A cancelled end changes nothing.
TEST(WinShell, TheEndOfTheSessionEndsTheRunInsideTheMessage) {
    Recorder rec;
    LRESULT query = FALSE;
    std::vector<std::string> seen_when_cancelled, seen_after_end;
    std::thread windows;  // stands in for the system, which sends from outside the loop's thread
    const int code = run_guarded(rec.handlers([&]() -> Status {
        windows = std::thread([&] {
            HWND session = own_session_window();
            ASSERT_NE(session, nullptr);
            query = SendMessageW(session, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
            SendMessageW(session, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
            SendMessageW(session, WM_NULL, 0, 0);
            seen_when_cancelled = rec.events;
            SendMessageW(session, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
            seen_after_end = rec.events;  // the message is done: nothing is left for the loop to raise
        });
        return {};
    }));
    windows.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(query, TRUE);
    EXPECT_TRUE(seen_when_cancelled.empty());
    EXPECT_EQ(seen_after_end, (std::vector<std::string>{"session_ending", "exit"}));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"session_ending", "exit"}));
}

// Dragged to a monitor of another scale, the window takes the rectangle the system suggests.
TEST(WinShell, ADpiChangeTakesTheSuggestedRectangle) {
    Recorder rec;
    RECT after{};
    const RECT suggested{40, 30, 40 + 1500, 30 + 1000};
    const int code = run_guarded(rec.handlers([&]() -> Status {
        if (auto st = create_window(main_spec()); !st) return st;
        then([&] {
            HWND hwnd = main_hwnd();
            SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
            GetWindowRect(hwnd, &after);
            request_exit(0);
        });
        return {};
    }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(after.left, suggested.left);
    EXPECT_EQ(after.top, suggested.top);
    EXPECT_EQ(after.right, suggested.right);
    EXPECT_EQ(after.bottom, suggested.bottom);
}

TEST(WinShell, UnminimizeShowAndFocusBringTheWindowBack) {
    bool iconic_before = false, iconic_after = true, visible_after = false;
    Status unminimized, shown;
    Handlers h;
    h.on_start = [&]() -> Status {
        if (auto st = create_window(main_spec()); !st) return st;
        then([&] {
            HWND hwnd = main_hwnd();
            ShowWindow(hwnd, SW_MINIMIZE);
            iconic_before = IsIconic(hwnd);
            unminimized = window_unminimize("main");
            ShowWindow(hwnd, SW_HIDE);
            shown = window_show("main");
            (void)window_focus("main");  // the system may keep the focus elsewhere; either is fine
            iconic_after = IsIconic(hwnd);
            visible_after = IsWindowVisible(hwnd);
            request_exit(0);
        });
        return {};
    };
    EXPECT_EQ(run_guarded(std::move(h)), 0);
    EXPECT_TRUE(iconic_before);
    EXPECT_TRUE(unminimized.ok());
    EXPECT_TRUE(shown.ok());
    EXPECT_FALSE(iconic_after);
    EXPECT_TRUE(visible_after);
    EXPECT_FALSE(window_unminimize("main").ok()) << "no window outside a run";
}

// While a recording is saved at logoff, Windows lists the window that holds the session's end by its title
// and its class's icon: the program's name and icon, not an internal name beside a blank square.
TEST(WinShell, TheWindowThatHoldsTheSessionsEndShowsTheProgramsNameAndIcon) {
    std::wstring title;
    ULONG_PTR icon = 0, small_icon = 0;
    Handlers h;
    h.on_start = [&] {
        HWND session = own_session_window();
        EXPECT_NE(session, nullptr);
        wchar_t text[64] = {};
        GetWindowTextW(session, text, 64);
        title = text;
        icon = GetClassLongPtrW(session, GCLP_HICON);
        small_icon = GetClassLongPtrW(session, GCLP_HICONSM);
        request_exit(0);
        return Status{};
    };
    EXPECT_EQ(run_guarded(std::move(h)), 0);
    EXPECT_EQ(title, L"Mirevolt");
    EXPECT_NE(icon, 0u);
    EXPECT_NE(small_icon, 0u);
}

// 1280 x 720 at 150 %: the window's minimum (560 x 480 inside, 758 real pixels tall with its frame) is taller
// than the work area. The fit wins: the window fills the work area and a resize by code, as by the user,
// never takes it past it. (Wine has one screen and one scale, set at its start: the screen is handed in.)
TEST(WinShell, OnASmallScreenAtAHighScaleTheWindowStaysInsideTheWorkArea) {
    const RECT work{0, 0, 1280, 720};
    platform::win32::window_screen_override() = [&](HWND) { return platform::win32::WindowScreen{work, 144}; };
    struct Restore {
        ~Restore() { platform::win32::window_screen_override() = nullptr; }
    } restore;
    RECT placed{}, smallest{};
    Recorder rec;
    const int code = run_guarded(rec.handlers([&]() -> Status {
        if (auto st = create_window(main_spec()); !st) return st;
        then([&] {
            HWND hwnd = main_hwnd();
            GetWindowRect(hwnd, &placed);
            SetWindowPos(hwnd, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
            GetWindowRect(hwnd, &smallest);
            request_exit(0);
        });
        return {};
    }));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(placed.left >= work.left && placed.top >= work.top && placed.right <= work.right &&
                placed.bottom <= work.bottom)
        << placed.left << "," << placed.top << "-" << placed.right << "," << placed.bottom;
    EXPECT_EQ(placed.bottom - placed.top, 720) << "as tall as the work area, not as the minimum";
    EXPECT_EQ(placed.right - placed.left, 1280);
    EXPECT_LE(smallest.bottom - smallest.top, 720) << "the minimum shrinks with the screen";
    EXPECT_LT(smallest.right - smallest.left, 1280) << "and is still a minimum below the fit";
}

// Three asks within a few milliseconds (three "Abrir" clicks without the runtime) show one box, not one per
// ask that came before the first box was on screen; once it is answered, the next ask shows a box again.
TEST(WinShell, AlertsAskedTogetherShowOneBoxAndAnAnsweredOneIsNoReasonForSilence) {
    const DWORD pid = GetCurrentProcessId();
    for (int i = 0; i < 3; ++i) show_alert("Mirevolt", "aviso " + std::to_string(i));
    std::vector<HWND> boxes;
    ASSERT_TRUE(test::wait_until([&] { return !(boxes = test::alert_boxes_of(pid)).empty(); }, 10s));
    std::this_thread::sleep_for(1s);  // a second or third box would be up by now
    boxes = test::alert_boxes_of(pid);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(test::alert_text(boxes[0]), "aviso 0");
    show_alert("Mirevolt", "aviso 3");  // while it is on screen: it comes forward, nothing new
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(test::alert_boxes_of(pid).size(), 1u);
    test::press_ok(boxes[0]);
    ASSERT_TRUE(test::wait_until([&] { return test::alert_boxes_of(pid).empty(); }, 10s));

    show_alert("Mirevolt", "aviso 4");
    ASSERT_TRUE(test::wait_until([&] { return !(boxes = test::alert_boxes_of(pid)).empty(); }, 10s));
    EXPECT_EQ(test::alert_text(boxes[0]), "aviso 4");
    test::press_ok(boxes[0]);
    EXPECT_TRUE(test::wait_until([&] { return test::alert_boxes_of(pid).empty(); }, 10s));
}

}  // namespace
}  // namespace mv::platform::shell
