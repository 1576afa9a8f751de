// Provides: start at logon as a REG_SZ value under HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
// Leaves out: the machine-wide Run key and the Startup folder.
#include "platform/autostart.h"

#include <windows.h>

#include "platform/fs.h"
#include "platform/win32/utf16.h"

namespace mv::platform {

namespace {

// Relative to HKEY_CURRENT_USER, so the entry applies to the current user only.
const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

Error registry_error(LSTATUS code) { return make_error(os_error_text(static_cast<int>(code))); }

}  // namespace

Status autostart_enable(const AutostartEntry& entry) {
    HKEY key = nullptr;
    // Creates the Run key if it is missing.
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return registry_error(rc);
    const std::wstring name = win32::to_wide(entry.app_name);
    const std::wstring data = win32::to_wide(autostart_command(entry));
    // The size is in bytes and includes the terminating null: a 10-character command takes (10 +
    // 1) × 2 = 22 bytes.
    rc = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    // Closed before the result is checked, so the key is released on both paths.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return registry_error(rc);
    return {};
}

Status autostart_disable(const AutostartEntry& entry) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    // No Run key means there is no entry to remove, which counts as success.
    if (rc == ERROR_FILE_NOT_FOUND) return {};
    if (rc != ERROR_SUCCESS) return registry_error(rc);
    rc = RegDeleteValueW(key, win32::to_wide(entry.app_name).c_str());
    RegCloseKey(key);
    // An absent value is also success, so disabling twice is harmless.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return registry_error(rc);
    return {};
}

Result<bool> autostart_is_enabled(const AutostartEntry& entry) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    if (rc != ERROR_SUCCESS) return registry_error(rc);
    // Only the value's existence is queried. Any value under the app's name counts as enabled,
    // whatever command it holds.
    rc = RegQueryValueExW(key, win32::to_wide(entry.app_name).c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS) return true;
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    return registry_error(rc);
}

}  // namespace mv::platform
