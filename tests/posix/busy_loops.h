// Loops that never sleep, as a game that takes every core keeps the processor, for a test's scope.
#pragma once

#include <sched.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"

namespace mv::test {

class BusyLoops {
public:
    // `count` loops, pinned to `cores` ("1", "0,1") when given, else wherever the system puts them.
    explicit BusyLoops(int count = 1, const std::string& cores = "") : asked_(count) {
        for (int i = 0; i < count; ++i) {
            platform::ProcessOptions o;
            o.argv = {"/bin/sh", "-c", "while :; do :; done"};
            if (!cores.empty()) o.argv.insert(o.argv.begin(), {"/usr/bin/taskset", "-c", cores});
            if (auto started = platform::start_process(o)) loops_.push_back(std::move(*started));
        }
    }
    ~BusyLoops() {
        for (auto& loop : loops_) loop.kill();
        for (auto& loop : loops_) (void)loop.wait_for(std::chrono::seconds(10));
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;
    bool ok() const { return static_cast<int>(loops_.size()) == asked_; }

private:
    int asked_;
    std::vector<platform::Process> loops_;
};

// The last core this process may run on: the one a test starves, away from the first, where the
// system tends to start everything else.
inline std::string last_allowed_core() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return "0";
    for (int core = CPU_SETSIZE - 1; core > 0; --core) {
        if (CPU_ISSET(core, &set)) return std::to_string(core);
    }
    return "0";
}

}  // namespace mv::test
