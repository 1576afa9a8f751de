#pragma once
// Both sides of a start that waits for a program's exit, as plain logic on every system. The exiting program
// answers with a figure of its exit's progress that a thread of its own keeps up to date: reading the files and
// processes of the work in flight takes seconds on a busy machine, and the thread that answers must answer at
// once. The waiting start counts how long that exit has stood still from the figures it was told in time only,
// by when each was read: a figure that is late, unknown or old says nothing about standing still.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace mv::platform {

// How often the exit's progress is read while a start or the exit itself waits on it, and how long one reading
// may take before the figure counts as unknown (a reading snapshots every thread of the system: seconds under
// load, far longer only on a starved machine).
inline constexpr std::chrono::milliseconds kExitProgressReadEvery{500};
inline constexpr std::chrono::milliseconds kExitProgressLateAfter{10000};

// A progress figure and when the reading that gave it began: how far the work had got by then.
struct ProgressFigure {
    std::uint64_t value = 0;
    std::chrono::steady_clock::time_point read_at;
};

// A reading made now on the calling thread.
ProgressFigure read_progress_now(const std::function<std::uint64_t()>& read);

// A progress figure read again and again on a thread of its own, "exit-progress" (`read` may take long); `latest`
// answers at once, on any thread, with the last figure read and its time. Unknown before the first reading has
// ended, and while a reading has taken longer than `late_after`: a starved reader is not a still exit. The thread
// owns `read` and ends after the reading under way once this is gone; where no thread can be started, `latest`
// reads on the calling thread.
class KeptProgress {
public:
    KeptProgress(std::function<std::uint64_t()> read, std::chrono::milliseconds every,
                 std::chrono::milliseconds late_after);
    ~KeptProgress();
    KeptProgress(const KeptProgress&) = delete;
    KeptProgress& operator=(const KeptProgress&) = delete;

    std::optional<ProgressFigure> latest() const;

    struct Kept;  // shared with the reading thread

private:
    std::shared_ptr<Kept> kept_;
    std::chrono::milliseconds late_after_;
    bool reading_apart_ = false;
};

// How long an exit has stood still, learnt figure by figure (by a waiting start, or by the exit itself). Only the
// time between the readings of two figures told that were the same counts: the same reading told again says nothing
// new (its reader may have stopped), and a figure read longer than `still_limit` ago is unknown. A different figure
// starts the count again.
class ExitStillness {
public:
    using Clock = std::chrono::steady_clock;
    explicit ExitStillness(Clock::duration still_limit) : still_limit_(still_limit) {}
    // An answer at `at`: the figure, or nothing when the answer came late or could not tell.
    void answered(Clock::time_point at, std::optional<ProgressFigure> figure);
    Clock::duration still() const { return still_; }

private:
    Clock::duration still_limit_;
    std::optional<std::uint64_t> figure_;       // the last figure told
    std::optional<Clock::time_point> read_at_;  // when it was read, unless an answer without a figure came since
    Clock::duration still_{};
};

}  // namespace mv::platform
