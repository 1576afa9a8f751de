// Provides: the Win32 message loop on the main thread, run events, post(), waits that keep the loop answering, the
// end of the Windows session (a hidden top-level window hears WM_QUERYENDSESSION / WM_ENDSESSION and carries the
// shutdown block reason while work is under way), message boxes on a thread of their own, and the one top-level
// window with its web view (webview.cpp), sized for its monitor's DPI, kept inside its work area and following DPI
// changes. Leaves out: windows without a web view: without the WebView2 runtime none is created.
#include "platform/shell.h"

#include <windows.h>
#include <ole2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "log.h"
#include "platform/fs.h"
#include "platform/instance.h"
#include "platform/page_host.h"
#include "platform/thread.h"
#include "platform/win32/program_icon.h"
#include "platform/win32/session_block.h"
#include "platform/win32/utf16.h"
#include "platform/win32/webview.h"
#include "platform/win32/window_screen.h"

namespace mv::platform::shell {

namespace {

constexpr UINT kRunPosted = WM_APP + 1;   // drain the queue of post()
constexpr UINT kExitAsked = WM_APP + 2;   // request_exit(wParam)
constexpr UINT kLastClosed = WM_APP + 3;  // the last window is gone
constexpr UINT kPageLeft = WM_APP + 4;    // to a window closed to the tray: its page has stored what it held
constexpr UINT_PTR kPageLeaveTimer = 1;   // a page that does not answer in time goes all the same
constexpr UINT kPageLeaveMs = 2000;
const wchar_t kDispatchClass[] = L"MirevoltShellDispatch";
const wchar_t kSessionClass[] = L"MirevoltSession";
const wchar_t kWindowClass[] = L"MirevoltWindow";
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kWindowExStyle = 0;

struct Window {
    std::string label;
    std::string url;  // loaded by the web view
    int min_width = 0, min_height = 0;
    HWND hwnd = nullptr;
    bool leaving = false;  // closed to the tray, hidden while its page stores what it holds (main thread)
};

struct ShellBackend {
    std::mutex mutex;  // guards the fields up to `windows`, which other threads read
    HWND dispatch = nullptr;
    DWORD loop_thread = 0;
    bool running = false;
    bool exit_pending = false;
    std::vector<std::function<void()>> queue;
    std::vector<std::unique_ptr<Window>> windows;
    bool alert_up = false;  // a message box of show_alert is being made or on screen, until answered
    HWND alert_box = nullptr;  // that box, once the system has made it
    bool alert_shown = false;  // that box has been on screen: hidden again, it was answered
    std::uint64_t alert_generation = 0;  // the latest box asked; an older one's end changes nothing

    std::atomic<int> session_holds{0};  // work under way that the end of the session would lose

    // Main thread only.
    HWND session = nullptr;  // hears the end of the Windows session; message-only windows do not
    bool blocking = false;   // the session window carries the shutdown block reason
    Handlers handlers;
    bool loop_done = false;
    int exit_code = 0;
};

// Never destroyed: other threads may still post or ask for an exit while the process ends.
ShellBackend& backend() {
    static ShellBackend& b = *new ShellBackend;
    return b;
}

HWND find_window(const std::string& label) {
    ShellBackend& b = backend();
    std::lock_guard lock(b.mutex);
    for (const auto& w : b.windows) {
        if (w->label == label) return w->hwnd;
    }
    return nullptr;
}

Error no_window(const std::string& label) { return make_error("no window labelled \"" + label + "\""); }

void raise(RunEvent& event) {
    if (backend().handlers.on_run_event) backend().handlers.on_run_event(event);
}

void finish(int code) {
    ShellBackend& b = backend();
    if (b.loop_done) return;
    RunEvent event;
    event.kind = RunEventKind::exit;
    raise(event);
    b.loop_done = true;
    b.exit_code = code;
    PostQuitMessage(code);
}

// A GUI program has no standard error to speak of: the log is where the reason is found.
void report_start_failure(const std::string& text) {
    log_line("falha ao iniciar: " + text);
    const std::string line = "Mirevolt: " + text + "\n";
    OutputDebugStringW(win32::to_wide(line).c_str());
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
}

LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    ShellBackend& b = backend();
    switch (msg) {
        case kRunPosted: {
            std::vector<std::function<void()>> work;
            {
                std::lock_guard lock(b.mutex);
                work.swap(b.queue);
            }
            for (auto& fn : work) fn();
            return 0;
        }
        case kExitAsked: {
            {
                std::lock_guard lock(b.mutex);
                b.exit_pending = false;
            }
            const int code = static_cast<int>(static_cast<INT_PTR>(wparam));
            RunEvent event;
            event.kind = RunEventKind::exit_requested;
            event.exit_code = code;
            raise(event);
            if (!event.prevent_exit) finish(code);
            return 0;
        }
        case kLastClosed: {
            {
                std::lock_guard lock(b.mutex);
                if (!b.windows.empty()) return 0;  // a window was opened again meanwhile
            }
            RunEvent event;
            event.kind = RunEventKind::exit_requested;
            raise(event);
            if (!event.prevent_exit) finish(0);
            return 0;
        }
        case WM_CLOSE:
            // Meant to be message-only, but Wine at times makes it an ordinary hidden window, which taskkill without
            // /F asks to close: without it nothing posted to the loop, the exit among it, would ever run.
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

BOOL create_block_reason(HWND hwnd, const std::wstring& reason) {
    const auto& call = win32::shutdown_block_calls().create;
    return call ? call(hwnd, reason.c_str()) : ShutdownBlockReasonCreate(hwnd, reason.c_str());
}

void destroy_block_reason(HWND hwnd) {
    const auto& call = win32::shutdown_block_calls().destroy;
    if (call) {
        call(hwnd);
    } else {
        ShutdownBlockReasonDestroy(hwnd);
    }
}

// Main thread: the block reason follows the work under way. Windows ends a program without a visible window
// after a few seconds of the session's end unless the reason was set beforehand; only the window's own thread
// may set it.
void sync_block_reason() {
    ShellBackend& b = backend();
    const bool wanted = b.session_holds.load() > 0;
    if (wanted == b.blocking || !b.session) return;
    if (!wanted) {
        destroy_block_reason(b.session);
        b.blocking = false;
        return;
    }
    const std::wstring reason = win32::to_wide(b.handlers.session_end_reason);
    if (!reason.empty()) b.blocking = create_block_reason(b.session, reason) != FALSE;
}

// Windows is ending the session (logoff, shutdown, restart): the program's own orderly exit runs inside
// WM_ENDSESSION, because the process may be ended as soon as it returns. Windows shows the reason while it waits.
void end_session(HWND hwnd) {
    ShellBackend& b = backend();
    if (b.loop_done) return;
    const std::wstring reason = win32::to_wide(b.handlers.session_end_reason);
    const bool blocking_here = !b.blocking && !reason.empty() && create_block_reason(hwnd, reason);
    RunEvent event;
    event.kind = RunEventKind::session_ending;
    raise(event);
    finish(0);
    if (blocking_here) destroy_block_reason(hwnd);
}

// Sleep and resume. Windows gives about two seconds for the suspend; the resume that comes at every wake is
// the automatic one (the one for a person at the keyboard follows it and adds nothing here).
void power_changed(WPARAM what) {
    ShellBackend& b = backend();
    if (b.loop_done || !b.handlers.on_power) return;
    if (what == PBT_APMSUSPEND) b.handlers.on_power(PowerChange::suspending);
    if (what == PBT_APMRESUMEAUTOMATIC) b.handlers.on_power(PowerChange::resumed);
}

LRESULT CALLBACK session_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_QUERYENDSESSION:
            return TRUE;  // never in the way: what must be kept is kept during WM_ENDSESSION
        case WM_ENDSESSION:
            if (wparam) end_session(hwnd);  // FALSE: the session goes on after all
            return 0;
        case WM_POWERBROADCAST:
            power_changed(wparam);
            return TRUE;
        case WM_CLOSE:
            // Asked from outside to close (taskkill without /F closes every top-level window of the program): the
            // program's orderly exit, as from the tray. The window stays until the end, and its logoff handling
            // with it.
            refuse_hand_overs();
            request_exit(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wparam, lparam);
    }
}

// The outer size of a window whose client area is `width` x `height` logical pixels at `dpi`.
SIZE outer_size(int width, int height, UINT dpi) {
    RECT r{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
    AdjustWindowRectExForDpi(&r, kWindowStyle, FALSE, kWindowExStyle, dpi);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// The work area and scale of the window's monitor.
win32::WindowScreen screen_of(HWND hwnd) {
    if (const auto& override = win32::window_screen_override()) return override(hwnd);
    win32::WindowScreen screen;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
        screen.work = monitor.rcWork;
    } else {
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen.work, 0);
    }
    screen.dpi = GetDpiForWindow(hwnd) != 0 ? GetDpiForWindow(hwnd) : GetDpiForSystem();
    return screen;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    ShellBackend& b = backend();
    auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_NCCREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            break;
        }
        case WM_SIZE:
            webview::resize(hwnd);
            // A minimised page is hidden to itself too, so its polls stop while the user plays.
            webview::set_visible(hwnd, wparam != SIZE_MINIMIZED);
            break;
        case WM_MOVE:
        case WM_MOVING:
            // A windowed web view places its dropdowns and pop-ups from where it was told its window is.
            webview::parent_moved(hwnd);
            break;
        case WM_SETFOCUS:
            webview::focus(hwnd);  // the keyboard belongs to the page, not to its frame
            break;
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale: the system's suggested rectangle keeps the logical size.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_GETMINMAXINFO:
            if (window && (window->min_width > 0 || window->min_height > 0)) {
                // On a small screen at a high scale the minimum would be taller than the work area: the
                // fit wins and the minimum shrinks with it.
                const win32::WindowScreen screen = screen_of(hwnd);
                const SIZE min = outer_size(window->min_width, window->min_height, screen.dpi);
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize.x = std::min<LONG>(min.cx, screen.work.right - screen.work.left);
                info->ptMinTrackSize.y = std::min<LONG>(min.cy, screen.work.bottom - screen.work.top);
                return 0;
            }
            break;
        case WM_CLOSE: {
            if (!window) break;
            RunEvent event;
            event.kind = RunEventKind::close_requested;
            event.window_label = window->label;
            raise(event);
            bool exiting = false;
            {
                std::lock_guard lock(b.mutex);
                exiting = b.exit_pending;
            }
            // When the handler asked for an exit, the window goes with the program. Closed to the tray, its
            // web view goes with it: the page first stores what waits for its save, as on a reload.
            if (exiting || window->leaving) return 0;
            window->leaving = true;
            if (!webview::tell_page_leaving(hwnd, [hwnd] { SendMessageW(hwnd, kPageLeft, 0, 0); })) {
                DestroyWindow(hwnd);
                return 0;
            }
            ShowWindow(hwnd, SW_HIDE);
            SetTimer(hwnd, kPageLeaveTimer, kPageLeaveMs, nullptr);
            return 0;
        }
        case kPageLeft:
        case WM_TIMER:
            if (!window || (msg == WM_TIMER && wparam != kPageLeaveTimer)) break;
            KillTimer(hwnd, kPageLeaveTimer);
            if (window->leaving) DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY: {
            if (!window) break;
            webview::detach(hwnd);
            std::unique_ptr<Window> gone;
            bool last = false;
            {
                std::lock_guard lock(b.mutex);
                for (auto it = b.windows.begin(); it != b.windows.end(); ++it) {
                    if (it->get() == window) {
                        gone = std::move(*it);
                        b.windows.erase(it);
                        break;
                    }
                }
                last = b.running && b.windows.empty() && b.dispatch;
                if (last) PostMessageW(b.dispatch, kLastClosed, 0, 0);
            }
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void register_classes() {
    static std::once_flag once;
    std::call_once(once, [] {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW dispatch{};
        dispatch.cbSize = sizeof dispatch;
        dispatch.lpfnWndProc = dispatch_proc;
        dispatch.hInstance = instance;
        dispatch.lpszClassName = kDispatchClass;
        RegisterClassExW(&dispatch);

        // The program's icon at the large-icon size; without it the system's default.
        const int cx = GetSystemMetrics(SM_CXICON) > 0 ? GetSystemMetrics(SM_CXICON) : 32;
        const int cy = GetSystemMetrics(SM_CYICON) > 0 ? GetSystemMetrics(SM_CYICON) : 32;
        HICON icon = win32::load_program_icon(cx, cy);
        HICON small_icon = win32::load_program_icon(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));

        // The logoff screen lists the window that holds the session's end by its title and its class's icon.
        WNDCLASSEXW session{};
        session.cbSize = sizeof session;
        session.lpfnWndProc = session_proc;
        session.hInstance = instance;
        session.hIcon = icon;
        session.hIconSm = small_icon;
        session.lpszClassName = kSessionClass;
        RegisterClassExW(&session);

        WNDCLASSEXW main{};
        main.cbSize = sizeof main;
        main.style = CS_HREDRAW | CS_VREDRAW;
        main.lpfnWndProc = window_proc;
        main.hInstance = instance;
        main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        main.hIcon = icon;
        main.hIconSm = small_icon;
        // The page's own background (#080a12), so the frame never flashes white before the page paints.
        static HBRUSH ink = CreateSolidBrush(RGB(0x08, 0x0a, 0x12));
        main.hbrBackground = ink;
        main.lpszClassName = kWindowClass;
        RegisterClassExW(&main);
    });
}

// The program's own Wine tests ask for the bare window: Wine has no WebView2 runtime.
bool bare_window_asked() {
    wchar_t value[2] = {};
    return GetEnvironmentVariableW(L"MIREVOLT_BARE_WINDOW", value, 2) == 1 && value[0] == L'1';
}

// The web view could not be made, or made again, after its window appeared: the window goes, the program stays in
// the tray, and the person who was looking at the window hears why it went.
void on_webview_failure(HWND hwnd, const std::string& text) {
    log_line("falha ao abrir janela: " + text);
    DestroyWindow(hwnd);
    show_alert("Mirevolt",
               "A janela do Mirevolt foi fechada porque o WebView2 parou de funcionar. O Mirevolt continua "
               "rodando na bandeja: abra a janela de novo por ela.");
}

// The window's outer size at its monitor's scale, kept inside that monitor's work area (the taskbar left
// out): at a large scale the full size does not fit a small screen. A window that fits keeps the place
// the system gave it, moved only as far as needed to be inside.
void fit_to_work_area(HWND hwnd, int width, int height) {
    const win32::WindowScreen screen = screen_of(hwnd);
    const RECT& work = screen.work;
    const SIZE wanted = outer_size(width, height, screen.dpi);
    const int cx = std::min<int>(wanted.cx, work.right - work.left);
    const int cy = std::min<int>(wanted.cy, work.bottom - work.top);
    RECT placed{};
    GetWindowRect(hwnd, &placed);
    const int x = std::clamp<int>(placed.left, work.left, work.right - cx);
    const int y = std::clamp<int>(placed.top, work.top, work.bottom - cy);
    SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Ends a run: no more posts or exits are taken, and the windows left go without raising events.
void end_run(HWND dispatch) {
    ShellBackend& b = backend();
    std::vector<HWND> left;
    {
        std::lock_guard lock(b.mutex);
        b.running = false;
        b.dispatch = nullptr;
        b.loop_thread = 0;
        b.exit_pending = false;
        for (const auto& w : b.windows) left.push_back(w->hwnd);
    }
    for (HWND h : left) DestroyWindow(h);
    if (b.session && b.blocking) destroy_block_reason(b.session);
    b.blocking = false;
    if (b.session) DestroyWindow(b.session);
    b.session = nullptr;
    DestroyWindow(dispatch);
    b.handlers = Handlers{};
}

}  // namespace

int run(Handlers handlers) {
    ShellBackend& b = backend();
    // The web view, the file dialog and dragging out need the main thread in a single-threaded apartment with OLE.
    const HRESULT ole = OleInitialize(nullptr);
    struct OleEnd {
        HRESULT hr;
        ~OleEnd() {
            if (SUCCEEDED(hr)) OleUninitialize();
        }
    } ole_end{ole};
    register_classes();
    HWND dispatch = CreateWindowExW(0, kDispatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
    if (!dispatch) {
        // The shell itself could not be built: the program stops before any set-up.
        report_start_failure("erro ao iniciar o Mirevolt: " + os_error_text(last_os_error()));
        return 1;
    }
    // Hidden and never shown; without it the session still ends, only without the program's orderly exit.
    b.session = CreateWindowExW(0, kSessionClass, L"Mirevolt", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    b.handlers = std::move(handlers);
    b.loop_done = false;
    b.exit_code = 0;
    {
        std::lock_guard lock(b.mutex);
        b.dispatch = dispatch;
        b.loop_thread = GetCurrentThreadId();
        b.running = true;
        b.exit_pending = false;
        if (!b.queue.empty()) PostMessageW(dispatch, kRunPosted, 0, 0);
    }

    if (b.handlers.on_start) {
        if (Status started = b.handlers.on_start(); !started) {
            report_start_failure(started.error());
            end_run(dispatch);
            return 1;
        }
    }

    MSG msg;
    while (!b.loop_done) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The loop's own end never reaches here (finish() ends it first): a WM_QUIT posted from outside to one
            // of the program's windows, which takes the orderly exit, as a close of the session window does.
            refuse_hand_overs();
            if (!request_exit(0)) break;
            continue;
        }
        if (got == -1) {
            b.exit_code = 1;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Take the quit message that finish() posted, so a later run starts with a clean queue.
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
    end_run(dispatch);
    return b.exit_code;
}

bool request_exit(int code) {
    ShellBackend& b = backend();
    std::lock_guard lock(b.mutex);
    if (!b.running || !b.dispatch) return false;
    if (!PostMessageW(b.dispatch, kExitAsked, static_cast<WPARAM>(static_cast<INT_PTR>(code)), 0)) return false;
    b.exit_pending = true;
    return true;
}

void post(std::function<void()> fn) {
    ShellBackend& b = backend();
    std::lock_guard lock(b.mutex);
    b.queue.push_back(std::move(fn));
    if (b.running && b.dispatch) PostMessageW(b.dispatch, kRunPosted, 0, 0);
}

bool on_loop_thread() {
    ShellBackend& b = backend();
    std::lock_guard lock(b.mutex);
    return b.running && b.loop_thread == GetCurrentThreadId();
}

void request_close(const std::string& label) {
    if (HWND hwnd = find_window(label)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

bool window_exists(const std::string& label) { return find_window(label) != nullptr; }

Status window_unminimize(const std::string& label) {
    HWND hwnd = find_window(label);
    if (!hwnd) return no_window(label);
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    return {};
}

Status window_show(const std::string& label) {
    HWND hwnd = find_window(label);
    if (!hwnd) return no_window(label);
    // Opened again while its page was storing what it held: it stays.
    if (auto* window = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); window && window->leaving) {
        window->leaving = false;
        KillTimer(hwnd, kPageLeaveTimer);
    }
    ShowWindow(hwnd, SW_SHOW);
    return {};
}

Status window_focus(const std::string& label) {
    HWND hwnd = find_window(label);
    if (!hwnd) return no_window(label);
    if (!SetForegroundWindow(hwnd)) return make_error("the system kept the focus on another window");
    return {};
}

Status create_window(const WindowSpec& spec) {
    if (find_window(spec.label)) return make_error("a window labelled \"" + spec.label + "\" already exists");
    register_classes();
    auto window = std::make_unique<Window>();
    window->label = spec.label;
    window->url = spec.url;
    window->min_width = spec.min_width;
    window->min_height = spec.min_height;
    Window* w = window.get();
    {
        // Listed before creation: the window's messages during CreateWindowExW already find it.
        std::lock_guard lock(backend().mutex);
        backend().windows.push_back(std::move(window));
    }
    const SIZE size = outer_size(spec.width, spec.height, GetDpiForSystem());
    HWND hwnd = CreateWindowExW(kWindowExStyle, kWindowClass, win32::to_wide(spec.title).c_str(), kWindowStyle,
                                CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr,
                                GetModuleHandleW(nullptr), w);
    if (!hwnd) {
        const int err = last_os_error();
        std::lock_guard lock(backend().mutex);
        auto& list = backend().windows;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->get() == w) {
                list.erase(it);
                break;
            }
        }
        return make_error(os_error_text(err));
    }
    {
        std::lock_guard lock(backend().mutex);
        w->hwnd = hwnd;
    }
    // The system placed it on a monitor whose scale may differ from the primary one: size it for that monitor.
    fit_to_work_area(hwnd, spec.width, spec.height);
    if (auto attached = spec.web_view && !bare_window_asked() ? webview::attach(hwnd, spec.url, on_webview_failure) : Status{}; !attached) {
        DestroyWindow(hwnd);
        return attached;
    }
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    return {};
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (!on_loop_thread()) {
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return done();
    }
    // A loop of its own: Windows calls a window that handles nothing for 5 seconds "Not responding" and
    // offers to end it. An exit asked meanwhile is kept for the outer loop.
    std::optional<int> quit;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<long long>(left.count(), 100)), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = static_cast<int>(msg.wParam);
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (quit) PostQuitMessage(*quit);
    return done();
}

bool exit_insisted() { return false; }  // a second quit during the wait is one more request, handled after it

void hold_session_end(bool held) {
    backend().session_holds += held ? 1 : -1;
    if (on_loop_thread()) {
        sync_block_reason();
    } else {
        post(sync_block_reason);
    }
}

namespace {

// The alert thread's own box: the first window the system activates on that thread is the message box.
thread_local std::uint64_t alert_thread_generation = 0;

LRESULT CALLBACK note_alert_box(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_ACTIVATE) {
        ShellBackend& b = backend();
        std::lock_guard lock(b.mutex);
        if (b.alert_generation == alert_thread_generation && !b.alert_box) b.alert_box = reinterpret_cast<HWND>(wparam);
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The alert thread's hook that sees its box shown (activated, a box is not yet on screen): told once the
// window is visible, so that a box seen hidden after that has been answered.
LRESULT CALLBACK note_alert_shown(int code, WPARAM wparam, LPARAM lparam) {
    const auto* message = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    if (code == HC_ACTION && message->message == WM_WINDOWPOSCHANGED &&
        (reinterpret_cast<const WINDOWPOS*>(message->lParam)->flags & SWP_SHOWWINDOW)) {
        ShellBackend& b = backend();
        std::lock_guard lock(b.mutex);
        if (b.alert_generation == alert_thread_generation && b.alert_box == message->hwnd) b.alert_shown = true;
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

void show_alert_and_wait(const std::string& title, const std::string& text) {
    MessageBoxW(nullptr, win32::to_wide(text).c_str(), win32::to_wide(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

void show_alert(const std::string& title, const std::string& text) {
    ShellBackend& b = backend();
    std::uint64_t generation = 0;
    HWND on_screen = nullptr;
    bool being_made = false;
    {
        std::lock_guard lock(b.mutex);
        // Asked again while a box is being made (asks a few milliseconds apart, or made and activated but
        // not yet shown on a busy machine) or on screen: that one box. Only a box already answered (shown,
        // then hidden, its thread still returning) is no reason to stay silent.
        const bool visible = b.alert_box && IsWindowVisible(b.alert_box);
        if (visible) b.alert_shown = true;
        if (b.alert_up && (!b.alert_shown || visible)) {
            on_screen = visible ? b.alert_box : nullptr;
            being_made = !on_screen;
        } else {
            b.alert_up = true;
            b.alert_box = nullptr;
            b.alert_shown = false;
            generation = ++b.alert_generation;
        }
    }
    if (being_made) return;
    if (on_screen) {
        // Outside the lock: bringing another thread's window forward may wait for that thread.
        SetForegroundWindow(on_screen);
        FLASHWINFO flash{sizeof flash, on_screen, FLASHW_ALL, 3, 0};
        FlashWindowEx(&flash);
        return;
    }
    // On a thread of its own: the loop goes on, and an exit does not wait for the person to answer.
    auto shown = spawn_thread("alert", 0, [generation, title = win32::to_wide(title), text = win32::to_wide(text)] {
        alert_thread_generation = generation;
        HHOOK hook = SetWindowsHookExW(WH_CBT, note_alert_box, nullptr, GetCurrentThreadId());
        HHOOK shown_hook = SetWindowsHookExW(WH_CALLWNDPROCRET, note_alert_shown, nullptr, GetCurrentThreadId());
        MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
        if (shown_hook) UnhookWindowsHookEx(shown_hook);
        if (hook) UnhookWindowsHookEx(hook);
        ShellBackend& a = backend();
        std::lock_guard lock(a.mutex);
        if (a.alert_generation != generation) return;
        a.alert_up = false;
        a.alert_box = nullptr;
        a.alert_shown = false;
    });
    if (!shown) {
        log_line("aviso não mostrado: " + shown.error());
        std::lock_guard lock(b.mutex);
        if (b.alert_generation == generation) b.alert_up = false;
    }
}

WebViewMissing web_view_missing() {
    if (bare_window_asked()) return WebViewMissing::nothing;
    if (!webview::loader_found()) return WebViewMissing::program_files;
    return webview::runtime_installed() ? WebViewMissing::nothing : WebViewMissing::runtime;
}

Status emit(const std::string& event, const std::string& payload_json) {
    page_host::broadcast(event, payload_json);
    return {};
}

}  // namespace mv::platform::shell

namespace mv::platform::win32 {

ShutdownBlockCalls& shutdown_block_calls() {
    static ShutdownBlockCalls& calls = *new ShutdownBlockCalls;
    return calls;
}

std::function<WindowScreen(HWND window)>& window_screen_override() {
    static auto& override = *new std::function<WindowScreen(HWND window)>;
    return override;
}

}  // namespace mv::platform::win32
