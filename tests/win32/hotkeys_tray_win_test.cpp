#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hotkeys/hotkeys.h"
#include "platform/fs.h"
#include "platform/hotkeys.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "support/action_probe.h"
#include "support/test_support.h"
#include "tray/tray.h"
#include "win32/shell_loop.h"

namespace mv {
namespace {

namespace shell = platform::shell;
using namespace std::chrono_literals;

using test::with_loop;

const std::string kUnavailable = " indisponível (em uso por outro programa ou inválido): ";

TEST(HotkeysWin, AKeyHeldByAnotherProcessIsRefusedWithTheUnavailabilityText) {
    test::TempDir dir;
    const std::string held = dir.file("held");
    auto child = platform::start_process(
        {{test::built_program("mirevolt_test_child"), "hotkey", std::to_string(VK_F7), held, "60000"}});
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(test::wait_until([&] { return platform::exists(held); }));

    test::ProbeApp probe(platform::hotkeys::system_service());
    std::vector<std::string> errors;
    // The third binding is the second one written differently: it reaches the system, which refuses it too.
    with_loop([&] { errors = apply_hotkeys(*probe.app, Hotkeys{"F7", "Ctrl+Alt+F6", "ctrl + alt + f6", ""}); });
    child->kill();
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string binding : {"F7", "ctrl + alt + f6"}) {
        const std::string& error = binding == "F7" ? errors[0] : errors[1];
        const std::string prefix = "\"" + binding + "\"" + kUnavailable;
        ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
        EXPECT_GT(error.size(), prefix.size()) << "the system's reason follows the text";
    }
    with_loop([&] { (void)apply_hotkeys(*probe.app, Hotkeys{"", "", "", ""}); });
}

// The keypad's Enter would register as VK_RETURN and so take the main Enter key from every program:
// it is refused in every spelling, and Enter itself stays a binding of its own.
TEST(HotkeysWin, TheKeypadEnterIsRefusedAndLeavesEnterToOtherPrograms) {
    test::ProbeApp probe(platform::hotkeys::system_service());
    const std::string reason = "o Windows não separa o Enter do teclado numérico do Enter principal";
    std::vector<std::string> errors;
    with_loop([&] { errors = apply_hotkeys(*probe.app, Hotkeys{"NumpadEnter", "Ctrl+numenter", "Enter", ""}); });
    EXPECT_EQ(errors, (std::vector<std::string>{"\"NumpadEnter\"" + kUnavailable + reason,
                                                "\"Ctrl+numenter\"" + kUnavailable + reason}));
    // Enter is this program's now; Ctrl+Enter, which the refused keypad binding would have taken, is free.
    EXPECT_FALSE(RegisterHotKey(nullptr, 77, MOD_NOREPEAT, VK_RETURN));
    EXPECT_TRUE(RegisterHotKey(nullptr, 78, MOD_CONTROL | MOD_NOREPEAT, VK_RETURN));
    UnregisterHotKey(nullptr, 78);
    with_loop([&] { (void)apply_hotkeys(*probe.app, Hotkeys{"", "", "", ""}); });
    EXPECT_TRUE(RegisterHotKey(nullptr, 77, MOD_NOREPEAT, VK_RETURN));
    UnregisterHotKey(nullptr, 77);
}

// Wine hands a key typed on the X display to a registered hotkey only while one of its windows has the focus.
TEST(HotkeysWin, AKeyPressOnTheDisplayRunsItsActionFromARegistrationMadeOffTheLoop) {
    const char* title = "mirevolt-hotkey-test";
    test::ProbeApp probe(platform::hotkeys::system_service());
    std::vector<std::string> errors{"not applied"};
    with_loop(
        [&] {
            // On a worker thread, as a settings save does: the registration must still reach the loop.
            errors = apply_hotkeys(*probe.app, Hotkeys{"F8", "", "", ""});
            if (!errors.empty()) return;
            const std::wstring command = L"xdotool search --sync --name ^" + std::wstring(title, title + std::strlen(title)) +
                                         L"$ windowfocus --sync key F8";
            for (int attempt = 0; attempt < 4 && probe.probe.actions().empty(); ++attempt) {
                // xdotool is a Linux program: Wine starts it but cannot wait for it, so the action is polled.
                STARTUPINFOW si{};
                si.cb = sizeof si;
                PROCESS_INFORMATION pi{};
                std::wstring line = command;
                if (CreateProcessW(L"Z:\\usr\\bin\\xdotool", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &pi)) {
                    CloseHandle(pi.hThread);
                    CloseHandle(pi.hProcess);
                }
                test::wait_until([&] { return !probe.probe.actions().empty(); }, 10s);
            }
            (void)apply_hotkeys(*probe.app, Hotkeys{"", "", "", ""});
        },
        [&] {
            shell::WindowSpec spec;
            spec.label = "hotkey-test";
            spec.title = title;
            spec.width = 200;
            spec.height = 100;
            spec.web_view = false;  // a plain window to focus; Wine has no WebView2 runtime
            ASSERT_TRUE(shell::create_window(spec));
        });
    ASSERT_TRUE(errors.empty()) << errors.front();
    const auto actions = probe.probe.actions();
    ASSERT_FALSE(actions.empty()) << "F8 never reached the hotkey";
    for (Action a : actions) EXPECT_EQ(a, Action::SaveClip);
}

TEST(TrayWin, TheIconIsAddedAndItsMenuCommandsAndClicksReachTheirHandlers) {
    test::ProbeApp probe(platform::hotkeys::system_service());
    with_loop([&] {
        ASSERT_TRUE(build_tray(*probe.app));
        HWND tray = FindWindowW(L"MirevoltTray", nullptr);
        ASSERT_NE(tray, nullptr);
        EXPECT_TRUE(platform::tray::show_notification("Mirevolt", "Replay buffer: ativado"));

        // Entry 3 is "Iniciar/parar gravação manual", entry 8 the separator.
        PostMessageW(tray, WM_COMMAND, 8, 0);
        PostMessageW(tray, WM_COMMAND, 3, 0);
        PostMessageW(tray, WM_COMMAND, 2, 0);
        ASSERT_TRUE(test::wait_until([&] { return probe.probe.actions().size() >= 2; }));
        EXPECT_EQ(probe.probe.actions(), (std::vector<Action>{Action::ToggleRecording, Action::SaveClip}));

        // A right click opens no window; the left button's release opens the main one.
        constexpr UINT kCallback = WM_APP + 20;
        SendMessageW(tray, kCallback, 1, WM_RBUTTONDOWN);
        SendMessageW(tray, kCallback, 1, WM_LBUTTONDOWN);
        EXPECT_TRUE(probe.calls().empty());
        SendMessageW(tray, kCallback, 1, WM_LBUTTONUP);
        EXPECT_EQ(probe.calls(), std::vector<std::string>{"create main index.html"});

        // Explorer restarting forgets the icon; "TaskbarCreated" brings it back.
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = tray;
        data.uID = 1;
        ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
        EXPECT_FALSE(platform::tray::show_notification("Mirevolt", "sem ícone"));
        SendMessageW(tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        EXPECT_TRUE(platform::tray::show_notification("Mirevolt", "de volta"));
    });
}

}  // namespace
}  // namespace mv
