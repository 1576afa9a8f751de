// Provides: environment variables through the W functions, so values keep their full Unicode text.
// Leaves out: the C runtime's own copy of the environment (_wgetenv), which nothing here reads.
#include "platform/env.h"

#include <windows.h>

#include <vector>

#include "platform/win32/utf16.h"

namespace mv::platform {

using win32::to_utf8_strict;
using win32::to_wide;

EnvValue get_env(std::string_view name) {
    const std::wstring wname = to_wide(name);
    std::vector<wchar_t> buf(256);
    std::wstring raw;
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return EnvValue{};
            break;  // present and empty
        }
        if (n < buf.size()) {
            raw.assign(buf.data(), n);
            break;
        }
        buf.resize(n);  // n counts the terminating NUL when the buffer was too small
    }
    auto utf8 = to_utf8_strict(raw);
    if (!utf8) return EnvValue{EnvState::not_unicode, {}};
    return EnvValue{EnvState::present, std::move(*utf8)};
}

void set_env(std::string_view name, const std::optional<std::string>& value) {
    const std::wstring wname = to_wide(name);
    if (value) {
        SetEnvironmentVariableW(wname.c_str(), to_wide(*value).c_str());
    } else {
        SetEnvironmentVariableW(wname.c_str(), nullptr);
    }
}

void set_env_not_unicode(std::string_view name) {
    const wchar_t lone_high_surrogate[] = {static_cast<wchar_t>(0xD800), L'\0'};
    SetEnvironmentVariableW(to_wide(name).c_str(), lone_high_surrogate);
}

}  // namespace mv::platform
