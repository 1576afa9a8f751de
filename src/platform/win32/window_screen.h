#pragma once
// The screen a window is placed on (its monitor's work area and scale), replaceable so that a test can put
// the window on a screen Wine cannot make: a small one at a high scale.
#include <windows.h>

#include <functional>

namespace mv::platform::win32 {

struct WindowScreen {
    RECT work{};   // the monitor's work area (the taskbar left out), real pixels
    UINT dpi = 96;
};

// Empty (the default): the window's own monitor and scale. Replaced only while no shell runs.
std::function<WindowScreen(HWND window)>& window_screen_override();

}  // namespace mv::platform::win32
