// The whole program under Windows: start-up, the second start, start at logon and the orphan sweep.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "main/startup.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/win32/utf16.h"
#include "settings/settings_file.h"
#include "support/test_support.h"
#include "win32/alert_box.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

using test::log_has;
using test::wait_until;

void write_settings(const std::string& json) {
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())).ok());
    test::write_text(settings_path(), json);
}

// A copy of the built program in a folder of its own, so that whatever lies beside it is the test's.
struct ProgramCopy {
    test::TempDir dir;
    std::string exe = dir.file("mirevolt.exe");
    ProgramCopy() { EXPECT_TRUE(platform::copy_file(test::built_program("mirevolt"), exe).ok()); }
};

// A started program, ended with TerminateProcess when the test is over whatever happened.
struct Running {
    platform::Process process;
    explicit Running(platform::Process p) : process(std::move(p)) {}
    Running(Running&&) = default;
    ~Running() {
        process.kill();
        process.wait_for(30s);
    }
};

// Wine has no WebView2 runtime: the window tests ask the program for its bare window instead.
std::optional<Running> start(const std::vector<std::string>& argv, bool bare_window = true) {
    platform::ProcessOptions options;
    options.argv = argv;
    if (bare_window) options.env = {{"MIREVOLT_BARE_WINDOW", "1"}};
    auto started = platform::start_process(options);
    if (!started) {
        ADD_FAILURE() << started.error();
        return std::nullopt;
    }
    return std::optional<Running>(std::in_place, std::move(*started));
}

// Waits until the program's main thread has finished its start-up and sits idle in its event loop.
// Input-idle alone is not enough: it comes with the first idle thread, and the foreground hook's
// thread idles before the main thread ends its set-up; a message the shell's dispatch window answers
// only comes back once the main thread pumps its loop.
bool wait_idle(const platform::Process& process) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, process.pid());
    if (!h) return false;
    const DWORD r = WaitForInputIdle(h, 30000);
    CloseHandle(h);
    if (r != 0) return false;
    for (HWND w = nullptr; (w = FindWindowExW(HWND_MESSAGE, w, L"MirevoltShellDispatch", nullptr));) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner != process.pid()) continue;
        DWORD_PTR answer = 0;
        return SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_BLOCK, 30000, &answer) != 0;
    }
    return false;
}

HWND top_window_of(const wchar_t* window_class, std::uint32_t pid) {
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, window_class, nullptr));) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid) return w;
    }
    return nullptr;
}

HWND main_window_of(std::uint32_t pid) { return top_window_of(L"MirevoltWindow", pid); }

// A window meant to be message-only, wherever the system put it: Wine at times makes such a window an
// ordinary hidden one.
HWND hidden_window_of(const wchar_t* window_class, std::uint32_t pid) {
    for (HWND w = nullptr; (w = FindWindowExW(HWND_MESSAGE, w, window_class, nullptr));) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid) return w;
    }
    return top_window_of(window_class, pid);
}

bool has_main_window(std::uint32_t pid) { return main_window_of(pid) != nullptr; }

std::optional<std::wstring> run_value() {
    wchar_t data[2048];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Mirevolt", RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(data);
}

void set_run_value(const std::optional<std::wstring>& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value) {
        RegSetValueExW(key, L"Mirevolt", 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                       static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
    } else {
        RegDeleteValueW(key, L"Mirevolt");
    }
    RegCloseKey(key);
}

TEST(AppOnWindows, StartsOnceAndASecondStartHandsOverToIt) {
    test::ScopedAppEnv env;
    ProgramCopy program;
    write_settings("{\"general\":{\"open_ui_on_autostart\":false}}");

    auto first = start({program.exe, "--minimized"});
    ASSERT_TRUE(first);
    ASSERT_TRUE(wait_until([] { return log_has("] Mirevolt iniciado\n"); }));
    ASSERT_TRUE(wait_idle(first->process));
    EXPECT_FALSE(has_main_window(first->process.pid())) << "started hidden, only the tray shows";
    const std::string log_before = test::read_text(log_path());

    auto second = start({program.exe, "--minimized"});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->process.wait_for(30s), 0);
    EXPECT_TRUE(wait_until([&] { return has_main_window(first->process.pid()); }))
        << "the first instance opens its window for the second start";
    EXPECT_EQ(test::read_text(log_path()), log_before) << "the second start writes nothing";
    EXPECT_EQ(first->process.try_wait(), std::nullopt);
}

TEST(AppOnWindows, WindowOpensUnlessStartedHidden) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* settings;
        bool window;
    } cases[] = {
        {"plain start", {}, "{}", true},
        {"hidden start", {"--minimized"}, "{}", false},
        {"hidden start with open_ui_on_autostart", {"--minimized"}, "{\"general\":{\"open_ui_on_autostart\":true}}",
         true},
        {"argument in other case", {"--Minimized"}, "{}", true},
        {"argument with more after it", {"--minimized=1"}, "{}", true},
    };
    ProgramCopy program;
    for (const Case& c : cases) {
        test::ScopedAppEnv env;
        write_settings(c.settings);
        std::vector<std::string> argv{program.exe};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto app = start(argv);
        ASSERT_TRUE(app) << c.name;
        ASSERT_TRUE(wait_idle(app->process)) << c.name;
        EXPECT_EQ(has_main_window(app->process.pid()), c.window) << c.name;
    }
}

// Closing the window as its close button does: with close_to_tray off the program ends with code 0
// and logs its end; with it on the program stays in the tray and a later start opens the window again.
TEST(AppOnWindows, ClosingTheWindowEndsTheProgramOrLeavesItInTheTray) {
    struct Case {
        const char* name;
        const char* settings;
        bool stays;
    } cases[] = {
        {"close_to_tray off", "{\"general\":{\"close_to_tray\":false}}", false},
        {"close_to_tray on", "{\"general\":{\"close_to_tray\":true}}", true},
    };
    ProgramCopy program;
    for (const Case& c : cases) {
        test::ScopedAppEnv env;
        write_settings(c.settings);
        auto app = start({program.exe});
        ASSERT_TRUE(app) << c.name;
        ASSERT_TRUE(wait_idle(app->process)) << c.name;
        const std::uint32_t pid = app->process.pid();
        HWND window = main_window_of(pid);
        ASSERT_NE(window, nullptr) << c.name;
        PostMessageW(window, WM_CLOSE, 0, 0);
        if (!c.stays) {
            EXPECT_EQ(app->process.wait_for(30s), 0) << c.name;
            EXPECT_TRUE(log_has("] Mirevolt encerrado\n")) << c.name;
            continue;
        }
        EXPECT_TRUE(wait_until([&] { return !has_main_window(pid); })) << "the window is destroyed";
        auto second = start({program.exe});
        ASSERT_TRUE(second);
        EXPECT_EQ(second->process.wait_for(30s), 0);
        EXPECT_TRUE(wait_until([&] { return has_main_window(pid); })) << "the program in the tray opens it again";
        EXPECT_EQ(app->process.try_wait(), std::nullopt) << "still running";
        EXPECT_FALSE(log_has("Mirevolt encerrado")) << "nothing ended";
    }
}

// taskkill without /F, as other programs do, asks every top-level window of the program to close, the hidden
// ones too (and under Wine the windows meant to be message-only are at times among them). The session
// window's close is the orderly exit (code 0, "Mirevolt encerrado"); every other window ignores it (the tray's
// is the foreground window after its menu, where a stray Alt+F4 lands) and the program goes on whole: its
// menu answers, a later start is handed over to it, and "Sair completamente" ends it. Never a program left
// without its windows.
TEST(AppOnWindows, AskedToCloseItsHiddenWindowsTheProgramEndsInOrderOrGoesOnWhole) {
    enum class Ask { session_window, tray_window, dispatch_window, instance_window, hotkey_window, taskkill };
    struct Case {
        const char* name;
        Ask ask;
        bool ends;
    } cases[] = {
        {"WM_CLOSE to the session window", Ask::session_window, true},
        {"WM_CLOSE to the tray's window", Ask::tray_window, false},
        {"WM_CLOSE to the loop's dispatch window", Ask::dispatch_window, false},
        {"WM_CLOSE to the single-instance window", Ask::instance_window, false},
        {"WM_CLOSE to the hotkeys' window", Ask::hotkey_window, false},
        {"taskkill /PID without /F", Ask::taskkill, true},
    };
    ProgramCopy program;
    wchar_t system_dir[MAX_PATH];
    const UINT system_dir_size = GetSystemDirectoryW(system_dir, MAX_PATH);
    const std::string taskkill = platform::win32::to_utf8(std::wstring(system_dir, system_dir_size)) + "\\taskkill.exe";
    for (const Case& c : cases) {
        test::ScopedAppEnv env;
        write_settings("{\"general\":{\"open_ui_on_autostart\":false}}");
        auto app = start({program.exe, "--minimized"});
        ASSERT_TRUE(app) << c.name;
        ASSERT_TRUE(wait_idle(app->process)) << c.name;
        const std::uint32_t pid = app->process.pid();
        HWND session = top_window_of(L"MirevoltSession", pid);
        HWND tray = top_window_of(L"MirevoltTray", pid);
        ASSERT_NE(session, nullptr) << c.name;
        ASSERT_NE(tray, nullptr) << c.name;
        HWND asked = c.ask == Ask::session_window    ? session
                     : c.ask == Ask::tray_window     ? tray
                     : c.ask == Ask::dispatch_window ? hidden_window_of(L"MirevoltShellDispatch", pid)
                     : c.ask == Ask::instance_window ? hidden_window_of(L"MirevoltInstanceWindow", pid)
                     : c.ask == Ask::hotkey_window   ? hidden_window_of(L"MirevoltHotkeys", pid)
                                                     : nullptr;
        if (c.ask == Ask::taskkill) {
            platform::ProcessOptions options;
            options.argv = {taskkill, "/PID", std::to_string(pid)};
            auto asked = platform::start_process(options);
            ASSERT_TRUE(asked) << asked.error();
            EXPECT_EQ(asked->wait_for(30s), 0) << c.name;
        } else {
            ASSERT_NE(asked, nullptr) << c.name;
            PostMessageW(asked, WM_CLOSE, 0, 0);
        }
        if (c.ends) {
            EXPECT_EQ(app->process.wait_for(30s), 0) << c.name;
            EXPECT_TRUE(log_has("] Mirevolt encerrado\n")) << c.name;
            continue;
        }
        // Posted after the close, so handled after it: the menu's "Abrir Mirevolt".
        PostMessageW(tray, WM_COMMAND, 1, 0);
        EXPECT_TRUE(wait_until([&] { return has_main_window(pid); })) << c.name << ": the tray's menu answers";
        EXPECT_TRUE(IsWindow(tray)) << c.name;
        EXPECT_TRUE(IsWindow(session)) << c.name << ": the logoff is still heard";
        EXPECT_TRUE(IsWindow(asked)) << c.name << ": the window asked to close is still there";
        // Closed to the tray, the window opens again for a later start, which hands over and leaves.
        PostMessageW(main_window_of(pid), WM_CLOSE, 0, 0);
        EXPECT_TRUE(wait_until([&] { return !has_main_window(pid); })) << c.name;
        auto later = start({program.exe, "--minimized"});
        ASSERT_TRUE(later) << c.name;
        EXPECT_EQ(later->process.wait_for(30s), 0) << c.name;
        EXPECT_TRUE(wait_until([&] { return has_main_window(pid); })) << c.name << ": a later start is handed over";
        EXPECT_EQ(app->process.try_wait(), std::nullopt) << c.name;
        EXPECT_FALSE(log_has("Mirevolt encerrado")) << c.name;
        PostMessageW(tray, WM_COMMAND, 9, 0);  // "Sair completamente"
        EXPECT_EQ(app->process.wait_for(30s), 0) << c.name;
        EXPECT_TRUE(log_has("] Mirevolt encerrado\n")) << c.name;
    }
}

// A start that cannot run: the single-instance name is held by a program that neither takes the start nor
// ends (a copy hung in its exit; a holder that refuses this start access to the name; one without the
// program's window). After a bounded wait the start says so in a box, logs why, and once the box is answered
// ends with an error code, never a silent 0. The test program plays the holder.
TEST(AppOnWindows, AStartThatCannotRunSaysSoInABoxLogsWhyAndExitsWithAnError) {
    struct Case {
        const char* how;
        const char* cause;
    } cases[] = {
        {"hung", "] início recusado: o Mirevolt aberto antes não respondeu em 30 s\n"},
        {"no-access", "] início recusado: o nome de instância única está com um processo que recusa o acesso"},
        {"no-window", "] início recusado: o nome de instância única está com um processo sem a janela do Mirevolt"},
    };
    ProgramCopy program;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        test::ScopedAppEnv env;
        write_settings("{}");
        const std::string ready = program.dir.file(std::string("holding-") + c.how);
        platform::ProcessOptions holding;
        holding.argv = {test::built_program("mirevolt_test_child"), "hold-instance", c.how, ready, "180000"};
        auto started = platform::start_process(holding);
        ASSERT_TRUE(started) << started.error();
        Running holder(std::move(*started));
        ASSERT_TRUE(wait_until([&] { return platform::exists(ready); })) << "exit code " << holder.process.try_wait().value_or(-1);

        auto app = start({program.exe});
        ASSERT_TRUE(app);
        std::vector<HWND> boxes;
        ASSERT_TRUE(wait_until([&] { return !(boxes = test::alert_boxes_of(app->process.pid())).empty(); }, 90s))
            << "exit code " << app->process.try_wait().value_or(-1);
        EXPECT_EQ(test::alert_text(boxes[0]), kEarlierCopyNotAnswering);
        EXPECT_TRUE(log_has(c.cause)) << test::read_text(log_path());
        EXPECT_FALSE(log_has("Mirevolt iniciado")) << "nothing of the program ran";
        EXPECT_EQ(app->process.try_wait(), std::nullopt) << "the box stays until it is answered";
        test::press_ok(boxes[0]);
        EXPECT_EQ(app->process.wait_for(30s), kCannotRunExitCode);
    }
}

// The real window needs the WebView2 runtime, which Wine lacks: the window is refused with its log
// line and the program stays running in the tray.
TEST(AppOnWindows, WithoutTheWebViewRuntimeTheProgramStaysInTheTray) {
    test::ScopedAppEnv env;
    write_settings("{}");
    auto app = start({test::built_program("mirevolt")}, false);
    ASSERT_TRUE(app);
    EXPECT_TRUE(wait_until([] { return log_has("] falha ao abrir janela: o WebView2 Runtime não está instalado: "); }));
    ASSERT_TRUE(wait_idle(app->process));
    EXPECT_FALSE(has_main_window(app->process.pid()));
    EXPECT_EQ(app->process.try_wait(), std::nullopt) << "still running";
}

// The window's 1180 x 760 logical pixels in real ones at the screen's scale, the whole window inside the
// monitor's work area: at 150 % on the 1920 x 1080 test screen the full height (1140 inner pixels) does
// not fit and the window is made as tall as the work area allows. Wine has one scale for all monitors, set
// here for the programs it starts; it neither stretches unaware windows as a bitmap nor tells them apart,
// so the awareness itself is checked on the manifest (WinResources).
TEST(AppOnWindows, TheWindowIsSizedForTheScreensScaleInsideTheWorkArea) {
    const wchar_t kDesktop[] = L"Control Panel\\Desktop";
    DWORD previous = 0, size = sizeof previous;
    const bool had = RegGetValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &previous,
                                  &size) == ERROR_SUCCESS;
    auto set_log_pixels = [&](const DWORD* value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kDesktop, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (value) {
            RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(value), sizeof *value);
        } else {
            RegDeleteValueW(key, L"LogPixels");
        }
        RegCloseKey(key);
    };
    struct Restore {
        std::function<void()> fn;
        ~Restore() { fn(); }
    } restore{[&] { set_log_pixels(had ? &previous : nullptr); }};

    struct Case {
        DWORD dpi;
        int client_width;
        std::optional<int> client_height;  // nothing: as tall as the work area allows
    } cases[] = {
        {96, 1180, 760},
        {120, 1475, 950},
        {144, 1770, std::nullopt},
    };
    for (const Case& c : cases) {
        set_log_pixels(&c.dpi);
        test::ScopedAppEnv env;
        write_settings("{}");
        auto app = start({test::built_program("mirevolt")});
        ASSERT_TRUE(app) << c.dpi;
        ASSERT_TRUE(wait_idle(app->process)) << c.dpi;
        HWND window = main_window_of(app->process.pid());
        ASSERT_NE(window, nullptr) << c.dpi;
        // Read in real pixels: an unaware reader is handed sizes scaled back to 96 DPI. (GetDpiForWindow is
        // not asked: Wine answers it for another process's window with the reader's own scale.)
        DPI_AWARENESS_CONTEXT before = SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        RECT client{}, outer{};
        GetClientRect(window, &client);
        GetWindowRect(window, &outer);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
        SetThreadDpiAwarenessContext(before);
        const RECT& work = monitor.rcWork;
        EXPECT_EQ(client.right, c.client_width) << c.dpi;
        if (c.client_height) {
            EXPECT_EQ(client.bottom, *c.client_height) << c.dpi;
        } else {
            EXPECT_EQ(outer.bottom - outer.top, work.bottom - work.top) << c.dpi;
        }
        EXPECT_TRUE(outer.left >= work.left && outer.top >= work.top && outer.right <= work.right &&
                    outer.bottom <= work.bottom)
            << c.dpi << ": window " << outer.left << "," << outer.top << "-" << outer.right << "," << outer.bottom
            << " work area " << work.left << "," << work.top << "-" << work.right << "," << work.bottom;
    }
}

// Without the WebView2 runtime every request for the window, not only the first of a run, tells the
// person why no window opens and where to get the runtime, with notifications switched off: the start,
// "Abrir Mirevolt" in the tray (also three times at once), a click on the icon and a second start. One
// message box at a time.
TEST(AppOnWindows, WithoutTheWebViewRuntimeEveryOpenTellsWhereToGetIt) {
    test::ScopedAppEnv env;
    ProgramCopy program;
    // The loader the program ships with is there; the runtime is what Wine lacks.
    ASSERT_TRUE(platform::copy_file(platform::path_join(platform::path_parent(test::built_program("mirevolt")),
                                                        "WebView2Loader.dll"),
                                    program.dir.file("WebView2Loader.dll"))
                    .ok());
    write_settings("{\"general\":{\"notifications\":false}}");
    auto app = start({program.exe}, false);
    ASSERT_TRUE(app);
    const DWORD pid = app->process.pid();
    auto told = [&](const char* how) {
        std::vector<HWND> boxes;
        if (!wait_until([&] { return !(boxes = test::alert_boxes_of(pid)).empty(); })) {
            ADD_FAILURE() << how << ": nothing shown";
            return;
        }
        EXPECT_EQ(boxes.size(), 1u) << how;
        const std::string text = test::alert_text(boxes[0]);
        EXPECT_NE(text.find("WebView2 Runtime"), std::string::npos) << how << ": " << text;
        EXPECT_NE(text.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos)
            << how << ": " << text;
        test::press_ok(boxes[0]);
        EXPECT_TRUE(wait_until([&] { return test::alert_boxes_of(pid).empty(); })) << how;
    };
    told("the start");
    ASSERT_TRUE(wait_idle(app->process));
    HWND tray = nullptr;
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"MirevoltTray", nullptr));) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid) tray = w;
    }
    ASSERT_NE(tray, nullptr);
    PostMessageW(tray, WM_COMMAND, 1, 0);  // "Abrir Mirevolt"
    told("Abrir Mirevolt");
    for (int i = 0; i < 3; ++i) PostMessageW(tray, WM_COMMAND, 1, 0);  // three clicks within milliseconds
    std::vector<HWND> boxes;
    ASSERT_TRUE(wait_until([&] { return !(boxes = test::alert_boxes_of(pid)).empty(); }));
    std::this_thread::sleep_for(1s);  // a second or third box would be up by now
    EXPECT_EQ(test::alert_boxes_of(pid).size(), 1u) << "three asks at once: one box";
    told("three Abrir at once");
    PostMessageW(tray, WM_APP + 20, 0, WM_LBUTTONUP);  // the icon's callback: a left click released
    told("a click on the icon");
    auto second = start({program.exe}, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->process.wait_for(30s), 0);
    told("a second start");
    EXPECT_FALSE(has_main_window(pid));
    EXPECT_EQ(app->process.try_wait(), std::nullopt) << "still running in the tray";
}

// The paths of the modules a process has loaded whose file name is `name`.
std::vector<std::string> loaded_modules(DWORD pid, const wchar_t* name) {
    std::vector<std::string> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
        if (CompareStringOrdinal(entry.szModule, -1, name, -1, TRUE) == CSTR_EQUAL) {
            found.push_back(platform::win32::to_utf8(entry.szExePath));
        }
    }
    CloseHandle(snapshot);
    return found;
}

// WebView2Loader.dll is taken from beside the program and from nowhere else: a DLL of that name in the
// current folder (or along PATH) is never loaded in its place.
TEST(AppOnWindows, TheWebViewLoaderIsLoadedFromBesideTheProgramOnly) {
    struct Case {
        const char* name;
        bool beside_program;
        bool in_current_folder;
    } cases[] = {
        {"beside the program", true, false},
        {"only in the current folder", false, true},
    };
    const std::string loader = platform::path_join(platform::path_parent(test::built_program("mirevolt")),
                                                   "WebView2Loader.dll");
    for (const Case& c : cases) {
        test::ScopedAppEnv env;
        ProgramCopy program;
        test::TempDir current;
        if (c.beside_program) {
            ASSERT_TRUE(platform::copy_file(loader, program.dir.file("WebView2Loader.dll")).ok());
        }
        if (c.in_current_folder) {
            ASSERT_TRUE(platform::copy_file(loader, current.file("WebView2Loader.dll")).ok());
        }
        write_settings("{}");
        platform::ProcessOptions options;
        options.argv = {program.exe};
        options.cwd = current.path();
        auto started = platform::start_process(options);
        ASSERT_TRUE(started) << started.error();
        Running app(std::move(*started));
        // The window was asked for and refused (Wine has no runtime): the loader has been looked for by then.
        std::vector<HWND> boxes;
        ASSERT_TRUE(wait_until([&] { return !(boxes = test::alert_boxes_of(app.process.pid())).empty(); })) << c.name;
        // Without the loader that ships with it the program is incomplete: reinstalling it, not installing the
        // runtime (which every Windows 11 has), is what helps.
        const std::string told = test::alert_text(boxes[0]);
        EXPECT_EQ(told.find("Reinstale o Mirevolt") != std::string::npos, !c.beside_program) << c.name << ": " << told;
        EXPECT_EQ(told.find("WebView2 Runtime") != std::string::npos, c.beside_program) << c.name << ": " << told;
        const auto modules = loaded_modules(app.process.pid(), L"WebView2Loader.dll");
        if (c.beside_program) {
            ASSERT_EQ(modules.size(), 1u) << c.name;
            EXPECT_EQ(CompareStringOrdinal(platform::win32::to_wide(modules[0]).c_str(), -1,
                                           platform::win32::to_wide(program.dir.file("WebView2Loader.dll")).c_str(),
                                           -1, TRUE),
                      CSTR_EQUAL)
                << modules[0];
        } else {
            EXPECT_TRUE(modules.empty()) << c.name << ": " << ::testing::PrintToString(modules);
        }
    }
}

TEST(AppOnWindows, AutostartSettingWritesAndRemovesTheRunValue) {
    const auto previous = run_value();
    ProgramCopy program;
    {
        test::ScopedAppEnv env;
        set_run_value(std::nullopt);
        write_settings("{\"general\":{\"autostart\":true}}");
        auto app = start({program.exe, "--minimized"});
        ASSERT_TRUE(app);
        ASSERT_TRUE(wait_idle(app->process));
        const auto value = run_value();
        ASSERT_TRUE(value.has_value());
        const std::wstring expected = L"\"" + platform::win32::to_wide(program.exe) + L"\" --minimized";
        EXPECT_EQ(CompareStringOrdinal(value->c_str(), -1, expected.c_str(), -1, TRUE), CSTR_EQUAL)
            << platform::win32::to_utf8(*value);
    }
    {
        test::ScopedAppEnv env;
        set_run_value(L"\"C:\\old\\mirevolt.exe\" --minimized");
        write_settings("{\"general\":{\"autostart\":false}}");
        auto app = start({program.exe, "--minimized"});
        ASSERT_TRUE(app);
        ASSERT_TRUE(wait_idle(app->process));
        EXPECT_EQ(run_value(), std::nullopt);
    }
    set_run_value(previous);
}

// A process started through the test child's "spawn": left behind by its parent when the launcher ends
// at once, or the child of a launcher that goes on running (kept in `stayed`). Its id as printed.
std::uint32_t start_through(const std::string& launcher, bool launcher_stays, std::vector<std::string> argv,
                            std::vector<Running>& stayed) {
    platform::ProcessOptions o;
    o.argv = {launcher, "spawn", launcher_stays ? "60000" : "0"};
    o.argv.insert(o.argv.end(), argv.begin(), argv.end());
    o.stdout_pipe = true;
    auto p = platform::start_process(o);
    if (!p) {
        ADD_FAILURE() << p.error();
        return 0;
    }
    const std::string line = p->read_stdout_some();
    if (launcher_stays) {
        stayed.emplace_back(std::move(*p));
    } else {
        p->wait_for(30s);
    }
    return static_cast<std::uint32_t>(std::strtoul(line.c_str(), nullptr, 10));
}

// Only a true orphan of this program's capture is ended: its own FFmpeg, no running copy of the program
// as its parent, an output in this program's buffer folder.
TEST(AppOnWindows, SweepEndsOnlyOrphanedRunsIntoTheProgramsBufferFolder) {
    test::ScopedAppEnv env;
    ProgramCopy program;
    test::TempDir elsewhere, copy_dir;
    const std::string beside = program.dir.file("ffmpeg.exe");
    const std::string other = elsewhere.file("ffmpeg.exe");
    ASSERT_TRUE(platform::copy_file(test::built_program("mirevolt_test_child"), beside).ok());
    ASSERT_TRUE(platform::copy_file(test::built_program("mirevolt_test_child"), other).ok());
    const std::string launcher = test::built_program("mirevolt_test_child");
    // A running copy of the program, as far as the process list tells: an image of the same name.
    const std::string running_copy = copy_dir.file("mirevolt.exe");
    ASSERT_TRUE(platform::copy_file(test::built_program("mirevolt_test_child"), running_copy).ok());

    const std::string buffer = platform::path_join(
        platform::path_join(platform::path_join(env.localappdata(), "Mirevolt"), "buffer"), "mirevolt-buffer");
    const std::string own_segments = platform::path_join(buffer, "seg%03d.ts");
    const std::string other_segments =
        platform::path_join(platform::path_join(elsewhere.path(), "mirevolt-buffer"), "seg%03d.ts");
    struct Case {
        const char* name;
        std::string launcher;
        bool launcher_stays;
        std::string ffmpeg;
        std::string output;
        bool ended;
        std::uint32_t pid = 0;
    };
    Case cases[] = {
        {"orphan writing into this program's buffer", launcher, false, beside, own_segments, true},
        {"orphan writing into another program's buffer", launcher, false, beside, other_segments, false},
        {"orphan of an FFmpeg from another folder", launcher, false, other, own_segments, false},
        {"run of a copy of the program still running", running_copy, true, beside, own_segments, false},
    };
    std::vector<Running> launchers;
    for (Case& c : cases) {
        c.pid = start_through(c.launcher, c.launcher_stays, {c.ffmpeg, "sleep", "60000", "0", c.output}, launchers);
        ASSERT_NE(c.pid, 0u) << c.name;
    }
    struct EndAll {
        const Case* cases;
        std::size_t n;
        ~EndAll() {
            for (std::size_t i = 0; i < n; ++i) (void)platform::terminate_process(cases[i].pid, 1);
        }
    } end_all{cases, std::size(cases)};

    auto app = start({program.exe, "--minimized"});
    ASSERT_TRUE(app);
    ASSERT_TRUE(wait_idle(app->process));
    for (const Case& c : cases) {
        const std::string line = "] ffmpeg \xC3\xB3rf\xC3\xA3o encerrado (pid " + std::to_string(c.pid) + ")\n";
        EXPECT_EQ(log_has(line), c.ended) << c.name;
        if (c.ended) {
            EXPECT_TRUE(wait_until([&] { return !platform::process_exists(c.pid); })) << c.name;
        } else {
            EXPECT_TRUE(platform::process_exists(c.pid)) << c.name;
        }
    }
}

}  // namespace
}  // namespace mv
