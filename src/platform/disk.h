#pragma once
// The space of the volume that holds a folder.
#include <cstdint>
#include <optional>
#include <string>

namespace mv::platform {

struct DiskSpace {
    std::uint64_t available = 0;  // bytes the calling user may still write (quotas apply)
    std::uint64_t total = 0;      // size of the volume
};

// Nothing when the system cannot tell (a missing drive, a folder that does not exist).
std::optional<DiskSpace> disk_space(const std::string& folder);
// Whether two existing paths lie on one volume; false when either cannot be told.
bool same_volume(const std::string& a, const std::string& b);

}  // namespace mv::platform
