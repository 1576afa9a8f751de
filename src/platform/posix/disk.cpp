// Provides: volume space through statvfs (blocks free to unprivileged users, and all blocks), and
// whether two paths share a volume (their device numbers).
// Leaves out: nothing further; Linux has no per-user quota figure here.
#include "platform/disk.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace mv::platform {

std::optional<DiskSpace> disk_space(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return DiskSpace{static_cast<std::uint64_t>(st.f_bavail) * unit, static_cast<std::uint64_t>(st.f_blocks) * unit};
}

bool same_volume(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

}  // namespace mv::platform
