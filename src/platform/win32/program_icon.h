#pragma once
// The program's own icon, carried by the executable as icon group 32512, loaded at a given size.
#include <windows.h>

namespace mv::platform::win32 {

inline constexpr WORD kProgramIconId = 32512;

// The icon at `cx` x `cy` pixels (the system's own size for a dimension of 0 or less); null when the
// executable carries no such icon.
inline HICON load_program_icon(int cx, int cy) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIconId), IMAGE_ICON,
                                         cx > 0 ? cx : 0, cy > 0 ? cy : 0, cx > 0 && cy > 0 ? 0 : LR_DEFAULTSIZE));
}

}  // namespace mv::platform::win32
