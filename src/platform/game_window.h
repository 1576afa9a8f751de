#pragma once
// The top-level windows of a process that could be its game window: visible and without an owner,
// each with its area (a minimised window by its restored size). Handles cross as integers.
#include <cstdint>
#include <vector>

namespace mv::platform {

struct TopLevelWindow {
    std::uint64_t handle = 0;
    std::int64_t area = 0;  // width x height in pixels
};

// In the system's enumeration order; a window whose size cannot be read is left out, and a failed
// enumeration gives what was found before it failed.
std::vector<TopLevelWindow> visible_windows_of(std::uint32_t pid);

// Linux without a display: the windows this stand-in reports instead, filled by tests.
struct StandInWindow {
    std::uint32_t pid = 0;
    std::uint64_t handle = 0;
    bool visible = true;
    bool owned = false;
    int width = 0, height = 0;
};
void set_stand_in_windows(std::vector<StandInWindow> windows);

}  // namespace mv::platform
