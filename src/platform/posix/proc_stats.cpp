// Provides: the resident set from /proc/self/statm and the processor time from /proc/self/stat.
// Leaves out: the children's use (only this process counts, as on Windows).
#include "platform/proc_stats.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace mv::platform {

std::optional<std::uint64_t> working_set_bytes() {
    std::ifstream in("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (!(in >> size >> resident)) return std::nullopt;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return std::nullopt;
    return resident * static_cast<std::uint64_t>(page);
}

std::optional<std::uint64_t> process_cpu_time_100ns() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name in parentheses may hold blanks; the fields counted from after it.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    // After ")": state(3) ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime(14) stime(15)
    for (int i = 3; i <= 13; ++i) {
        if (!(rest >> field)) return std::nullopt;
    }
    if (!(rest >> utime >> stime)) return std::nullopt;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    return (utime + stime) * (10'000'000 / static_cast<std::uint64_t>(ticks));
}

unsigned logical_processors() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

}  // namespace mv::platform
