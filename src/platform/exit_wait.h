#pragma once
// Both sides of a start that waits for a program's exit, as plain logic on every system. The exiting program
// answers with a figure of its exit's progress that a thread of its own keeps up to date: reading the files and
// processes of the work in flight takes seconds on a busy machine, and the thread that answers must answer at
// once. The waiting start counts how long that exit has stood still from the figures it was told in time only:
// a figure that is late or unknown says nothing about standing still.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace mv::platform {

// A progress figure read again and again on a thread of its own (`read` may take long); `latest` answers at once,
// on any thread. Unknown before the first reading has ended, and while a reading has taken longer than
// `late_after`: a starved reader is not a still exit.
class KeptProgress {
public:
    using Clock = std::chrono::steady_clock;
    KeptProgress(std::function<std::uint64_t()> read, std::chrono::milliseconds every,
                 std::chrono::milliseconds late_after);
    ~KeptProgress();  // waits for a reading under way
    KeptProgress(const KeptProgress&) = delete;
    KeptProgress& operator=(const KeptProgress&) = delete;

    std::optional<std::uint64_t> latest() const;

private:
    void keep_reading();

    std::function<std::uint64_t()> read_;
    const std::chrono::milliseconds every_;
    const std::chrono::milliseconds late_after_;
    mutable std::mutex mutex_;
    std::condition_variable stop_asked_;
    bool stop_ = false;
    std::optional<std::uint64_t> figure_;
    std::optional<Clock::time_point> reading_since_;  // a reading is under way
    std::thread thread_;
};

// How long an exit has stood still, as a waiting start learns it answer by answer. Only the time between two
// answers in time that told the same figure counts; a different figure starts the count again.
class ExitStillness {
public:
    using Clock = std::chrono::steady_clock;
    // An answer at `at`: the figure, or nothing when the answer came late or could not tell.
    void answered(Clock::time_point at, std::optional<std::uint64_t> figure);
    Clock::duration still() const { return still_; }

private:
    std::optional<std::uint64_t> figure_;       // the last figure told
    std::optional<Clock::time_point> told_at_;  // when, unless an answer without a figure came since
    Clock::duration still_{};
};

}  // namespace mv::platform
