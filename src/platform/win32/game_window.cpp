// Provides: the visible, unowned top-level windows of a process (EnumWindows), a minimised one
// measured by its restored rectangle. Leaves out: child windows and the stand-in table (Linux only).
#include "platform/game_window.h"

#include <windows.h>

namespace mv::platform {

namespace {

struct Search {
    DWORD pid = 0;
    std::vector<TopLevelWindow> found;
};

BOOL CALLBACK collect(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    DWORD owner_pid = 0;
    GetWindowThreadProcessId(hwnd, &owner_pid);
    if (owner_pid != search->pid || !IsWindowVisible(hwnd) || GetWindow(hwnd, GW_OWNER) != nullptr) return TRUE;
    RECT r{};
    if (IsIconic(hwnd)) {
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        if (!GetWindowPlacement(hwnd, &placement)) return TRUE;
        r = placement.rcNormalPosition;
    } else if (!GetWindowRect(hwnd, &r)) {
        return TRUE;
    }
    const std::int64_t area = static_cast<std::int64_t>(r.right - r.left) * static_cast<std::int64_t>(r.bottom - r.top);
    search->found.push_back({static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd)), area});
    return TRUE;
}

}  // namespace

std::vector<TopLevelWindow> visible_windows_of(std::uint32_t pid) {
    Search search;
    search.pid = pid;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&search));
    return std::move(search.found);
}

void set_stand_in_windows(std::vector<StandInWindow>) {}

}  // namespace mv::platform
