// The tray icon as a Windows user meets it: the program's own icon, and an icon that the taskbar
// refuses at first (a logon before Explorer is ready) arriving later while the program goes on.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "platform/win32/tray_hooks.h"
#include "platform/win32/utf16.h"
#include "support/action_probe.h"
#include "support/test_support.h"
#include "tray/tray.h"
#include "win32/shell_loop.h"

namespace mv {
namespace {

namespace shell = platform::shell;
using namespace std::chrono_literals;

// Runs `body` on a worker thread while this thread runs the event loop, which the tray's timer needs.
// A tray left by an earlier test is taken away first, and this one after.
void with_loop(const std::function<void()>& body) {
    platform::win32::reset_tray();
    test::with_loop(body);
    platform::win32::reset_tray();
}

// What reaches the notification area; NIM_ADD fails while `refuse_adds` is on, as before Explorer is ready.
struct TaskbarStandIn {
    std::mutex mu;
    bool refuse_adds = false;
    int adds = 0, refused = 0;
    std::vector<std::string> balloons;

    TaskbarStandIn() {
        platform::win32::tray_notify_icon() = [this](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
            {
                std::lock_guard lock(mu);
                if (message == NIM_ADD) {
                    ++adds;
                    if (refuse_adds) {
                        ++refused;
                        SetLastError(ERROR_TIMEOUT);
                        return FALSE;
                    }
                }
                if (message == NIM_MODIFY && (data->uFlags & NIF_INFO)) {
                    balloons.push_back(platform::win32::to_utf8(data->szInfo));
                }
            }
            return Shell_NotifyIconW(message, data);
        };
    }
    ~TaskbarStandIn() { platform::win32::tray_notify_icon() = nullptr; }
    void refuse(bool on) {
        std::lock_guard lock(mu);
        refuse_adds = on;
    }
    int added() {
        std::lock_guard lock(mu);
        return adds - refused;
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(mu);
        return balloons;
    }
};

// The colour pixels of an icon, to tell two icons apart by what they show.
std::vector<std::uint32_t> pixels(HICON icon, int* width = nullptr) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return {};
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = bm.bmWidth;
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> out(static_cast<std::size_t>(bm.bmWidth) * bm.bmHeight);
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, info.hbmColor, 0, bm.bmHeight, out.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    if (width) *width = bm.bmWidth;
    return out;
}

TEST(TrayIconWin, ShowsTheProgramsOwnIconAtTheSmallIconSize) {
    test::ProbeApp probe;
    HICON shown = nullptr;
    with_loop([&] {
        ASSERT_TRUE(build_tray(*probe.app));
        HWND tray = FindWindowW(L"MirevoltTray", nullptr);
        ASSERT_NE(tray, nullptr);
        shown = reinterpret_cast<HICON>(SendMessageW(tray, WM_GETICON, ICON_SMALL, 0));
        ASSERT_NE(shown, nullptr);
        int width = 0;
        const auto own_pixels = pixels(static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                       GetSystemMetrics(SM_CYSMICON), 0)));
        const auto shown_pixels = pixels(shown, &width);
        ASSERT_FALSE(own_pixels.empty());
        EXPECT_EQ(width, GetSystemMetrics(SM_CXSMICON));
        EXPECT_EQ(shown_pixels, own_pixels) << "the program's icon group 32512";
        EXPECT_NE(shown_pixels, pixels(LoadIconW(nullptr, IDI_APPLICATION))) << "not the system's generic icon";
    });
}

// At first logon the taskbar refuses the icon: the tray is built all the same, the log says why the
// icon is late, the timer adds it once the taskbar takes it, and a notification asked meanwhile shows then.
// "TaskbarCreated" (Explorer ready, or started again) adds it at once.
TEST(TrayIconWin, ARefusedIconComesLaterAndTheProgramGoesOn) {
    test::ProbeApp probe;
    TaskbarStandIn taskbar;
    taskbar.refuse(true);
    with_loop([&] {
        ASSERT_TRUE(build_tray(*probe.app)) << "a refused icon does not stop the program";
        HWND tray = FindWindowW(L"MirevoltTray", nullptr);
        ASSERT_NE(tray, nullptr);
        EXPECT_TRUE(test::log_has("] \xC3\xAD" "cone da bandeja ainda n\xC3\xA3o adicionado"));
        EXPECT_EQ(taskbar.added(), 0);
        EXPECT_TRUE(platform::tray::show_notification("Mirevolt", "Jogo detectado: Teste"));
        EXPECT_TRUE(taskbar.shown().empty());

        taskbar.refuse(false);
        ASSERT_TRUE(test::wait_until([&] { return taskbar.added() == 1; }, 20s)) << "the retry never came";
        EXPECT_TRUE(test::wait_until([] { return test::log_has("] \xC3\xAD" "cone da bandeja adicionado\n"); }));
        EXPECT_EQ(taskbar.shown(), std::vector<std::string>{"Jogo detectado: Teste"});

        // Explorer starts again and knows no icon; its first answer is a refusal.
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = tray;
        data.uID = 1;
        ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
        taskbar.refuse(true);
        SendMessageW(tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        EXPECT_EQ(taskbar.added(), 1);
        taskbar.refuse(false);
        SendMessageW(tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        EXPECT_EQ(taskbar.added(), 2) << "added at once when the taskbar says it is ready";
        EXPECT_TRUE(platform::tray::show_notification("Mirevolt", "de volta"));
        EXPECT_EQ(taskbar.shown().back(), "de volta");

        // A second "TaskbarCreated" finds the icon in place: nothing is refused, nothing retried.
        SendMessageW(tray, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        const std::string log = test::read_text(log_path());
        std::size_t refusals = 0;
        for (auto at = log.find("ainda n\xC3\xA3o adicionado"); at != std::string::npos;
             at = log.find("ainda n\xC3\xA3o adicionado", at + 1)) {
            ++refusals;
        }
        EXPECT_EQ(refusals, 2u) << log;
        EXPECT_TRUE(platform::tray::show_notification("Mirevolt", "ainda aqui"));
        EXPECT_EQ(taskbar.shown().back(), "ainda aqui");
    });
}

}  // namespace
}  // namespace mv
