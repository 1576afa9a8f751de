#pragma once
// Provides: the system's own text for an error code (GetLastError or HRESULT), trailing line breaks trimmed.
// Leaves out: inserts and other message sources. Internal to src/platform/win32/.
#include <windows.h>

#include <string>

#include "platform/win32/utf16.h"

namespace mv::platform::win32 {

// Empty when the system has no text for the code.
inline std::string system_message(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring message;
    if (n > 0 && buf) message.assign(buf, n);
    if (buf) LocalFree(buf);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    return to_utf8(message);
}

}  // namespace mv::platform::win32
