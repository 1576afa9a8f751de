/*
 * Checks, against the registry itself, that enabling autostart writes a REG_SZ value under the
 * current user's Run key holding the quoted executable path and its arguments, that enabling again
 * changes nothing, and that disabling removes it and succeeds when nothing is there.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "platform/autostart.h"
#include "platform/win32/utf16.h"

namespace mv::platform {
namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run value as the system reads it at logon: its type and text, or nothing.
std::optional<std::wstring> run_value(const std::string& name, DWORD* type) {
    // The size is in bytes, 4096 here; a longer value fails with ERROR_MORE_DATA and so reads as
    // absent.
    wchar_t data[2048];
    DWORD size = sizeof data;
    // RRF_NOEXPAND keeps an expandable string reported as REG_EXPAND_SZ, so the type check below
    // sees what was stored.
    LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, win32::to_wide(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                              type, data, &size);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(data);
}

TEST(WinAutostart, EnableWritesTheRunValueAndDisableRemovesIt) {
    AutostartEntry entry;
    // The process id keeps concurrent test runs from sharing one value.
    entry.app_name = "MirevoltTest" + std::to_string(GetCurrentProcessId());
    entry.exe_path = "C:\\Users\\Jo\xC3\xA3o\\Mirevolt app\\mirevolt.exe";
    entry.args = {"--minimized"};

    ASSERT_TRUE(autostart_disable(entry).ok()) << "absent already is success";
    ASSERT_TRUE(autostart_is_enabled(entry).ok());
    EXPECT_FALSE(*autostart_is_enabled(entry));

    for (int round = 0; round < 2; ++round) {  // writing again at the next start changes nothing
        Status enabled = autostart_enable(entry);
        ASSERT_TRUE(enabled.ok()) << enabled.error();
        DWORD type = 0;
        // The space in the path forces the quotes, and the UTF-8 character must arrive as one
        // UTF-16 unit.
        EXPECT_EQ(run_value(entry.app_name, &type), L"\"C:\\Users\\Jo\u00E3o\\Mirevolt app\\mirevolt.exe\" --minimized");
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        ASSERT_TRUE(autostart_is_enabled(entry).ok());
        EXPECT_TRUE(*autostart_is_enabled(entry));
    }

    ASSERT_TRUE(autostart_disable(entry).ok());
    DWORD type = 0;
    EXPECT_EQ(run_value(entry.app_name, &type), std::nullopt);
    EXPECT_FALSE(*autostart_is_enabled(entry));
    EXPECT_TRUE(autostart_disable(entry).ok());
}

}  // namespace
}  // namespace mv::platform
