// The moments the machine kept a test process's threads from running, which no test can rule out: a timed
// test tells them apart from the waits of the code it judges.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/thread.h"

namespace mv::test {

// A thread that sleeps 10 ms again and again and notes each time it woke late.
class HoldWatch {
public:
    using Clock = std::chrono::steady_clock;
    // `raised`: at the priority of the program's raised threads (the capture's), else at the default.
    explicit HoldWatch(bool raised = false) {
        thread_ = std::thread([this, raised] {
            if (raised) platform::raise_current_thread_priority();
            while (!stop_.load()) {
                const Clock::time_point due = Clock::now() + std::chrono::milliseconds(10);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const Clock::time_point woke = Clock::now();
                if (woke - due > std::chrono::milliseconds(20)) {
                    std::lock_guard lock(mutex_);
                    late_.emplace_back(due, woke);
                }
            }
        });
    }
    ~HoldWatch() {
        stop_.store(true);
        thread_.join();
    }
    HoldWatch(const HoldWatch&) = delete;
    HoldWatch& operator=(const HoldWatch&) = delete;

    // How long, in all, the machine held the watching thread between `from` and `to`.
    Clock::duration held_within(Clock::time_point from, Clock::time_point to) const {
        std::lock_guard lock(mutex_);
        Clock::duration held{};
        for (const auto& [due, woke] : late_) {
            held += std::max(Clock::duration{}, std::min(woke, to) - std::max(due, from));
        }
        return held;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> late_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace mv::test
