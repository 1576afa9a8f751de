#pragma once
// Provides: UTF-8 <-> UTF-16 for the Windows backend, strict (refusing invalid input) or lossy (U+FFFD).
// Leaves out: every other code page. Internal to src/platform/win32/.
#include <windows.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>

namespace mv::platform::win32 {

inline std::optional<std::wstring> to_wide_strict(std::string_view s) {
    if (s.empty()) return std::wstring();
    if (s.size() > INT_MAX) return std::nullopt;
    const int len = static_cast<int>(s.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), len, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), len, w.data(), n) != n) return std::nullopt;
    return w;
}

// The program's own texts are valid UTF-8; anything else still converts, with U+FFFD for bad bytes.
inline std::wstring to_wide(std::string_view s) {
    if (auto w = to_wide_strict(s)) return *w;
    if (s.size() > INT_MAX) return std::wstring();
    const int len = static_cast<int>(s.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), len, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), len, w.data(), n);
    return w;
}

inline std::optional<std::string> to_utf8_strict(std::wstring_view w) {
    if (w.empty()) return std::string();
    if (w.size() > INT_MAX / 3) return std::nullopt;
    const int len = static_cast<int>(w.size());
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string s(static_cast<std::size_t>(n), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), len, s.data(), n, nullptr, nullptr) != n) {
        return std::nullopt;
    }
    return s;
}

// Unpaired surrogates become U+FFFD here rather than in the system call, whose answer for them
// differs between Windows versions.
inline std::string to_utf8(std::wstring_view w) {
    std::wstring fixed(w);
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        const wchar_t c = fixed[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < fixed.size() && fixed[i + 1] >= 0xDC00 && fixed[i + 1] <= 0xDFFF) {
                ++i;
            } else {
                fixed[i] = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            fixed[i] = 0xFFFD;
        }
    }
    return to_utf8_strict(fixed).value_or(std::string());
}

}  // namespace mv::platform::win32
