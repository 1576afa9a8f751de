// Provides: the foreground window, a window's process, rectangle and monitor rectangle, and the
// foreground watch: a SetWinEventHook on EVENT_SYSTEM_FOREGROUND (out of context, own process skipped) and its message loop,
// the window in front when the hook is set reported first.
// Leaves out: every other window event; child objects of a window (object ids other than OBJID_WINDOW) are not reported.
#include "platform/foreground.h"

#include <windows.h>

#include <cstdint>

namespace mv::platform {

namespace {

HWND hwnd_of(std::uint64_t window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }
std::uint64_t handle_of(HWND hwnd) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd)); }
Rect rect_of(const RECT& r) { return Rect{r.left, r.top, r.right, r.bottom}; }

// The hook calls back on the thread that registered it, inside GetMessageW.
thread_local const std::function<void(std::uint64_t)>* t_on_change = nullptr;

void CALLBACK on_foreground_event(HWINEVENTHOOK, DWORD, HWND hwnd, LONG object_id, LONG, DWORD, DWORD) {
    if (object_id != OBJID_WINDOW) return;
    if (t_on_change) (*t_on_change)(handle_of(hwnd));
}

}  // namespace

std::uint64_t foreground_window() { return handle_of(GetForegroundWindow()); }

std::uint32_t window_process_id(std::uint64_t window) {
    if (window == 0) return 0;
    DWORD pid = 0;
    if (GetWindowThreadProcessId(hwnd_of(window), &pid) == 0) return 0;
    return pid;
}

std::optional<Rect> window_rect(std::uint64_t window) {
    RECT r{};
    if (!GetWindowRect(hwnd_of(window), &r)) return std::nullopt;
    return rect_of(r);
}

std::optional<Rect> monitor_rect_of(std::uint64_t window) {
    HMONITOR monitor = MonitorFromWindow(hwnd_of(window), MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
    return rect_of(info.rcMonitor);
}

struct ForegroundWatch::Impl {
    std::atomic<bool> stopping{false};
    std::atomic<DWORD> thread_id{0};
};

ForegroundWatch::ForegroundWatch() : impl_(std::make_unique<Impl>()) {}
ForegroundWatch::~ForegroundWatch() = default;

void ForegroundWatch::run(const std::function<void(std::uint64_t)>& on_change) {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists before stop can post to it
    impl_->thread_id.store(GetCurrentThreadId());
    if (impl_->stopping.load()) return;

    t_on_change = &on_change;
    // Not checked: without the hook the loop still runs and simply hears of nothing.
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, on_foreground_event,
                                         0, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    // The window in front once the hook hears changes: one that came forward before that would be missed.
    if (HWND front = GetForegroundWindow()) {
        DWORD pid = 0;
        if (GetWindowThreadProcessId(front, &pid) != 0 && pid != GetCurrentProcessId()) on_change(handle_of(front));
    }
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (hook) UnhookWinEvent(hook);
    t_on_change = nullptr;
}

void ForegroundWatch::stop() {
    impl_->stopping.store(true);
    if (DWORD id = impl_->thread_id.load()) PostThreadMessageW(id, WM_QUIT, 0, 0);
}

}  // namespace mv::platform
