// The message boxes a process shows (the dialog class "#32770"), their text and their OK button, for the
// tests of what the program tells the person whatever the notification setting.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/utf16.h"

namespace mv::test {

inline std::vector<HWND> alert_boxes_of(DWORD pid) {
    std::vector<HWND> found;
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"#32770", nullptr));) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid && IsWindowVisible(w)) found.push_back(w);
    }
    return found;
}

// The box's message: the static text a message box carries under the id 0xFFFF.
inline std::string alert_text(HWND box) {
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, static_cast<int>(std::size(text)));
    return platform::win32::to_utf8(text);
}

inline void press_ok(HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); }

}  // namespace mv::test
