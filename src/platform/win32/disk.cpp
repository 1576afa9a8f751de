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
    wchar_t va[MAX_PATH + 1] = {}, vb[MAX_PATH + 1] = {};
    if (!GetVolumePathNameW(win32::to_wide(a).c_str(), va, MAX_PATH + 1)) return false;
    if (!GetVolumePathNameW(win32::to_wide(b).c_str(), vb, MAX_PATH + 1)) return false;
    return CompareStringOrdinal(va, -1, vb, -1, TRUE) == CSTR_EQUAL;
}

}  // namespace mv::platform
