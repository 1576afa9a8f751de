#pragma once
// The program's own memory and processor use, its FFmpeg children not counted.
#include <cstdint>
#include <optional>

namespace mv::platform {

// The working set (resident memory) in bytes.
std::optional<std::uint64_t> working_set_bytes();
// Processor time used so far, kernel plus user, in units of 100 ns.
std::optional<std::uint64_t> process_cpu_time_100ns();
// Logical processors of the machine; at least 1.
unsigned logical_processors();

}  // namespace mv::platform
