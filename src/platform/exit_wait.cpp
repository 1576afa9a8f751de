// Provides: the progress figure kept by a thread of its own and the waiting start's count of an exit's still time,
// as plain logic on every system. Leaves out: how the two sides talk, which is each backend's own.
#include "platform/exit_wait.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/thread.h"

namespace mv::platform {

struct KeptProgress::Kept {
    using Clock = std::chrono::steady_clock;
    std::function<std::uint64_t()> read;
    std::mutex mutex;
    std::condition_variable stop_asked;
    bool stop = false;
    std::optional<std::uint64_t> figure;
    std::optional<Clock::time_point> reading_since;  // a reading is under way
};

namespace {

void keep_reading(const std::shared_ptr<KeptProgress::Kept>& kept, std::chrono::milliseconds every) {
    std::unique_lock lock(kept->mutex);
    while (!kept->stop) {
        kept->reading_since = std::chrono::steady_clock::now();
        lock.unlock();
        const std::uint64_t figure = kept->read();
        lock.lock();
        kept->figure = figure;
        kept->reading_since.reset();
        kept->stop_asked.wait_for(lock, every, [&] { return kept->stop; });
    }
}

}  // namespace

KeptProgress::KeptProgress(std::function<std::uint64_t()> read, std::chrono::milliseconds every,
                           std::chrono::milliseconds late_after)
    : kept_(std::make_shared<Kept>()), late_after_(late_after) {
    kept_->read = std::move(read);
    reading_apart_ = spawn_thread("exit-progress", 0, [kept = kept_, every] { keep_reading(kept, every); }).ok();
}

KeptProgress::~KeptProgress() {
    {
        std::lock_guard lock(kept_->mutex);
        kept_->stop = true;
    }
    kept_->stop_asked.notify_all();
}

std::optional<std::uint64_t> KeptProgress::latest() const {
    if (!reading_apart_) return kept_->read();
    std::lock_guard lock(kept_->mutex);
    if (kept_->reading_since && Kept::Clock::now() - *kept_->reading_since > late_after_) return std::nullopt;
    return kept_->figure;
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
