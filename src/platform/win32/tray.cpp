// Provides: the tray icon (Shell_NotifyIconW) with the program's own icon on a hidden window of the event loop's
// thread, its popup menu on the right button, re-added when Explorer restarts, added late when the taskbar is not
// ready yet (first logon: retried on a timer and on "TaskbarCreated"), and notifications as its balloon (a toast on
// Windows 10 and 11); one asked before the icon first appears is shown once it does; its text changed at any time,
// and the icon taken away at the end of the program.
// Leaves out: changing the icon or the menu after it is built. Entry n of the menu (from 1) sends WM_COMMAND n.
#include "platform/tray.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <mutex>
#include <optional>
#include <utility>

#include "log.h"
#include "platform/fs.h"
#include "platform/win32/loop_call.h"
#include "platform/win32/program_icon.h"
#include "platform/win32/tray_hooks.h"
#include "platform/win32/utf16.h"

namespace mv::platform::tray {

namespace {

const wchar_t kTrayClass[] = L"MirevoltTray";
constexpr UINT kTrayCallback = WM_APP + 20;
constexpr UINT kIconId = 1;
constexpr UINT_PTR kRetryTimer = 1;
// The taskbar of a fresh logon usually comes within seconds; one that never comes is asked less often.
constexpr UINT kRetrySoonMs = 2000;
constexpr UINT kRetryLaterMs = 30000;
constexpr int kSoonRetries = 30;

struct Notification {
    std::string title, body;
};

struct TrayBackend {
    std::mutex mutex;  // guards the fields up to `pending`, used by notifications from any thread
    HWND window = nullptr;
    bool shown = false;  // the notification area holds the icon (as far as the program knows)
    std::optional<Notification> pending;  // asked while the icon has not appeared yet
    std::string tooltip;
    // Loop thread only.
    TraySpec spec;
    HMENU menu = nullptr;
    HICON icon = nullptr;
    UINT taskbar_created = 0;
    int failed_adds = 0;  // since the icon was last in place
};

TrayBackend& backend() {
    static TrayBackend& b = *new TrayBackend;  // notifications may come while the process ends
    return b;
}

void copy_text(wchar_t* dst, std::size_t capacity, const std::string& text) {
    const std::wstring wide = win32::to_wide(text);
    std::wcsncpy(dst, wide.c_str(), capacity - 1);
    dst[capacity - 1] = L'\0';
}

NOTIFYICONDATAW icon_data(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kIconId;
    return data;
}

BOOL notify_icon(DWORD message, NOTIFYICONDATAW& data) {
    const win32::NotifyIconCall& call = win32::tray_notify_icon();
    return call ? call(message, &data) : Shell_NotifyIconW(message, &data);
}

bool show_balloon(HWND window, const Notification& n) {
    NOTIFYICONDATAW data = icon_data(window);
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_NONE;
    copy_text(data.szInfoTitle, std::size(data.szInfoTitle), n.title);
    copy_text(data.szInfo, std::size(data.szInfo), n.body);
    return notify_icon(NIM_MODIFY, data) != FALSE;
}

// Adds the icon to the notification area; when the taskbar refuses it (not ready at logon, Explorer
// restarting) the program goes on without it and the timer asks again.
void add_icon(HWND window) {
    TrayBackend& b = backend();
    NOTIFYICONDATAW data = icon_data(window);
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    data.uCallbackMessage = kTrayCallback;
    data.hIcon = b.icon;
    {
        std::lock_guard lock(b.mutex);
        copy_text(data.szTip, std::size(data.szTip), b.tooltip);
    }
    bool in_place = notify_icon(NIM_ADD, data) != FALSE;
    const int err = in_place ? 0 : last_os_error();
    // A second "TaskbarCreated" or a late retry can find the icon already there: a refresh is all it needs.
    if (!in_place) in_place = notify_icon(NIM_MODIFY, data) != FALSE;
    if (!in_place) {
        if (b.failed_adds++ == 0) {
            log_line("ícone da bandeja ainda não adicionado (a barra de tarefas não o aceitou), tentando de novo: " +
                     os_error_text(err));
        }
        {
            std::lock_guard lock(b.mutex);
            b.shown = false;
        }
        SetTimer(window, kRetryTimer, b.failed_adds <= kSoonRetries ? kRetrySoonMs : kRetryLaterMs, nullptr);
        return;
    }
    KillTimer(window, kRetryTimer);
    if (b.failed_adds > 0) log_line("ícone da bandeja adicionado");
    b.failed_adds = 0;
    std::optional<Notification> pending;
    {
        std::lock_guard lock(b.mutex);
        b.shown = true;
        pending = std::exchange(b.pending, std::nullopt);
    }
    if (pending) show_balloon(window, *pending);
}

void show_menu(HWND window) {
    POINT at{};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if our window is in the foreground.
    SetForegroundWindow(window);
    TrackPopupMenu(backend().menu, TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
    PostMessageW(window, WM_NULL, 0, 0);
}

void icon_event(IconEventKind kind, MouseButton button, ButtonState state) {
    TrayBackend& b = backend();
    if (b.spec.on_icon) b.spec.on_icon(IconEvent{kind, button, state});
}

LRESULT CALLBACK tray_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    TrayBackend& b = backend();
    if (b.taskbar_created != 0 && msg == b.taskbar_created) {
        add_icon(hwnd);  // the taskbar is (again) ready: a new Explorer knows no icon
        return 0;
    }
    switch (msg) {
        case WM_TIMER:
            if (wparam == kRetryTimer) add_icon(hwnd);
            return 0;
        case kTrayCallback:
            switch (LOWORD(lparam)) {
                case WM_LBUTTONDOWN:
                    icon_event(IconEventKind::click, MouseButton::left, ButtonState::down);
                    if (b.spec.menu_on_left_click) show_menu(hwnd);
                    break;
                case WM_LBUTTONUP:
                    icon_event(IconEventKind::click, MouseButton::left, ButtonState::up);
                    break;
                case WM_LBUTTONDBLCLK:
                    icon_event(IconEventKind::double_click, MouseButton::left, ButtonState::down);
                    break;
                case WM_RBUTTONDOWN:
                    icon_event(IconEventKind::click, MouseButton::right, ButtonState::down);
                    break;
                case WM_RBUTTONUP:
                    icon_event(IconEventKind::click, MouseButton::right, ButtonState::up);
                    show_menu(hwnd);
                    break;
                case WM_MOUSEMOVE:
                    icon_event(IconEventKind::move, MouseButton::left, ButtonState::up);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_CLOSE:
            // Never without the icon: the hidden window is the foreground one while the menu is up, so a stray
            // Alt+F4 lands here. A close asked from outside (taskkill) reaches the shell's session window too,
            // which ends the program in order.
            return 0;
        case WM_COMMAND: {
            const std::size_t n = LOWORD(wparam);
            if (HIWORD(wparam) == 0 && n >= 1 && n <= b.spec.menu.size() && b.spec.on_menu) {
                const std::string id = b.spec.menu[n - 1].id;
                if (!id.empty()) b.spec.on_menu(id);
            }
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

Status build_on_loop(TraySpec spec) {
    TrayBackend& b = backend();
    if (b.window) return make_error("the tray icon already exists");
    static const bool class_registered = win32::register_plain_class(kTrayClass, tray_proc);
    if (!class_registered) return make_error(os_error_text(last_os_error()));

    HMENU menu = CreatePopupMenu();
    if (!menu) return make_error(os_error_text(last_os_error()));
    for (std::size_t i = 0; i < spec.menu.size(); ++i) {
        const auto& item = spec.menu[i];
        const BOOL added = item.id.empty()
                               ? AppendMenuW(menu, MF_SEPARATOR, 0, nullptr)
                               : AppendMenuW(menu, MF_STRING, i + 1, win32::to_wide(item.text).c_str());
        if (!added) {
            const int err = last_os_error();
            DestroyMenu(menu);
            return make_error(os_error_text(err));
        }
    }
    // The program's own icon at the notification area's size, else the system's application icon.
    HICON icon = win32::load_program_icon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
    if (!icon) icon = LoadIconW(nullptr, IDI_APPLICATION);
    if (!icon) {
        DestroyMenu(menu);
        return make_error("ícone padrão");
    }

    b.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window: message-only windows do not hear the "TaskbarCreated" broadcast.
    HWND window = CreateWindowExW(0, kTrayClass, L"Mirevolt tray", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        const int err = last_os_error();
        DestroyMenu(menu);
        return make_error(os_error_text(err));
    }
    // The hidden window carries the icon too, so that the icon in use can be read back from it.
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    b.spec = std::move(spec);
    b.menu = menu;
    b.icon = icon;
    {
        std::lock_guard lock(b.mutex);
        b.window = window;
        b.tooltip = b.spec.tooltip;
    }
    add_icon(window);
    return {};
}

}  // namespace

Status build(TraySpec spec) {
    return win32::call_on_loop([spec = std::move(spec)]() mutable { return build_on_loop(std::move(spec)); });
}

Status set_tooltip(const std::string& text) {
    TrayBackend& b = backend();
    HWND window = nullptr;
    bool shown = false;
    {
        std::lock_guard lock(b.mutex);
        window = b.window;
        if (!window) return make_error("no tray icon to change");
        b.tooltip = text;  // a late or re-added icon takes it too
        shown = b.shown;
    }
    if (!shown) return {};
    NOTIFYICONDATAW data = icon_data(window);
    data.uFlags = NIF_TIP;
    copy_text(data.szTip, std::size(data.szTip), text);
    if (!notify_icon(NIM_MODIFY, data)) return make_error("the tray icon's text could not be changed");
    return {};
}

void remove() {
    TrayBackend& b = backend();
    HWND built = nullptr;
    {
        std::lock_guard lock(b.mutex);
        built = b.window;
    }
    if (!built) return;
    // Only the thread that made the window may destroy it: the loop's.
    const auto take_away = [] {
        TrayBackend& b = backend();
        HWND window = nullptr;
        {
            std::lock_guard lock(b.mutex);
            window = std::exchange(b.window, nullptr);
            b.shown = false;
            b.pending.reset();
            b.tooltip.clear();
        }
        if (window) {
            NOTIFYICONDATAW data = icon_data(window);
            notify_icon(NIM_DELETE, data);
            DestroyWindow(window);
        }
        if (b.menu) DestroyMenu(b.menu);
        b.menu = nullptr;
        b.spec = TraySpec{};
        b.failed_adds = 0;
        return Status{};
    };
    if (GetWindowThreadProcessId(built, nullptr) == GetCurrentThreadId()) {
        (void)take_away();
    } else {
        (void)win32::call_on_loop(take_away);
    }
}

Status show_notification(const std::string& title, const std::string& body) {
    TrayBackend& b = backend();
    HWND window = nullptr;
    {
        std::lock_guard lock(b.mutex);
        window = b.window;
        if (!window) return make_error("no tray icon to show the notification from");
        if (!b.shown) {
            // The icon is late (first logon): the newest notification waits for it.
            b.pending = Notification{title, body};
            return {};
        }
    }
    if (!show_balloon(window, Notification{title, body})) return make_error("the notification could not be shown");
    return {};
}

}  // namespace mv::platform::tray

namespace mv::platform::win32 {

NotifyIconCall& tray_notify_icon() {
    static NotifyIconCall& call = *new NotifyIconCall;
    return call;
}

void reset_tray() { tray::remove(); }

}  // namespace mv::platform::win32
