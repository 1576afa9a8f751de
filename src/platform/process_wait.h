#pragma once
// Watching for the end of a process that the program did not start (a game), through one handle taken
// when the watch begins: a process started later under the same id is never taken for it.
#include <cstdint>
#include <memory>

namespace mv::platform {

class ProcessWatch {
public:
    virtual ~ProcessWatch() = default;
    // Blocks until the process ends and returns true where the system granted the right to wait; returns
    // false at once where it refused it (a process guarded by its anti-cheat): ask ended() instead.
    virtual bool wait_for_end() = 0;
    // Whether the watched process has ended, asked of the handle taken at the start.
    virtual bool ended() = 0;
};

enum class WatchRights { wait_or_query, query_only };

// The watch of a running process, or nothing when it cannot be opened at all: it has ended (a process
// that refuses even to be queried could never have been found by its image path either).
// `query_only` never asks for the right to wait (the polling path, for tests).
std::unique_ptr<ProcessWatch> watch_process(std::uint32_t pid, WatchRights rights = WatchRights::wait_or_query);

}  // namespace mv::platform
