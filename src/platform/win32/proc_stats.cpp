// Provides: the working set (GetProcessMemoryInfo), processor times (GetProcessTimes) and the number of
// logical processors (GetSystemInfo) of this process. Leaves out: the children's use.
#include "platform/proc_stats.h"

#include <windows.h>
#include <psapi.h>

namespace mv::platform {

std::optional<std::uint64_t> working_set_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return std::nullopt;
    return static_cast<std::uint64_t>(counters.WorkingSetSize);
}

std::optional<std::uint64_t> process_cpu_time_100ns() {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return std::nullopt;
    auto count = [](const FILETIME& ft) {
        return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    };
    return count(kernel) + count(user);
}

unsigned logical_processors() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
}

}  // namespace mv::platform
