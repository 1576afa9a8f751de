// Provides: volume space through GetDiskFreeSpaceExW (bytes available to the caller, total bytes).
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

}  // namespace mv::platform
