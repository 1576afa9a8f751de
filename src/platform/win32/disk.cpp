// Provides: volume space through GetDiskFreeSpaceExW (bytes available to the caller, total bytes), and
// whether two paths share a volume (their volume mount points, GetVolumePathNameW).
// Leaves out: the volume's total free bytes, which the program never shows.
#include "platform/disk.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace mv::platform {

std::optional<DiskSpace> disk_space(const std::string& folder) {
    ULARGE_INTEGER available{}, total{};
    if (!GetDiskFreeSpaceExW(win32::to_wide(folder).c_str(), &available, &total, nullptr)) return std::nullopt;
    return DiskSpace{available.QuadPart, total.QuadPart};
}

bool same_volume(const std::string& a, const std::string& b) {
    const std::wstring wa = win32::to_wide(a), wb = win32::to_wide(b);
    // GetVolumePathNameW names a volume for any path, also one that does not exist.
    if (GetFileAttributesW(wa.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    if (GetFileAttributesW(wb.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    wchar_t va[MAX_PATH + 1] = {}, vb[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(wa.c_str(), va, MAX_PATH + 1)) return false;
    if (!GetVolumePathNameW(wb.c_str(), vb, MAX_PATH + 1)) return false;
    return CompareStringOrdinal(va, -1, vb, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace mv::platform
