#pragma once
// Waiting for the end of a process that the program did not start (a game), by its id.
#include <cstdint>

namespace mv::platform {

// Blocks until the process ends and returns true, when it can be opened with the right to wait.
// Returns false at once when it cannot: it does not exist, or it refuses (process_exists tells which).
bool wait_for_process_end(std::uint32_t pid);

}  // namespace mv::platform
