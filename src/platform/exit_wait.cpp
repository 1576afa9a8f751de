// Provides: the progress figure kept by a thread of its own and the waiting start's count of an exit's still time,
// as plain logic on every system. Leaves out: how the two sides talk, which is each backend's own.
#include "platform/exit_wait.h"

#include <utility>

namespace mv::platform {

KeptProgress::KeptProgress(std::function<std::uint64_t()> read, std::chrono::milliseconds every,
                           std::chrono::milliseconds late_after)
    : read_(std::move(read)), every_(every), late_after_(late_after) {
    thread_ = std::thread([this] { keep_reading(); });
}

KeptProgress::~KeptProgress() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stop_asked_.notify_all();
    thread_.join();
}

std::optional<std::uint64_t> KeptProgress::latest() const {
    std::lock_guard lock(mutex_);
    if (reading_since_ && Clock::now() - *reading_since_ > late_after_) return std::nullopt;
    return figure_;
}

void KeptProgress::keep_reading() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        reading_since_ = Clock::now();
        lock.unlock();
        const std::uint64_t figure = read_();
        lock.lock();
        figure_ = figure;
        reading_since_.reset();
        stop_asked_.wait_for(lock, every_, [this] { return stop_; });
    }
}

void ExitStillness::answered(Clock::time_point at, std::optional<std::uint64_t> figure) {
    if (!figure) {
        // Nothing learnt: the time until the next figure in time does not count, whatever that figure says.
        told_at_.reset();
        return;
    }
    if (figure != figure_) {
        still_ = {};
    } else if (told_at_) {
        still_ += at - *told_at_;
    }
    figure_ = figure;
    told_at_ = at;
}

}  // namespace mv::platform
