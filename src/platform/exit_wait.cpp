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
    std::optional<ProgressFigure> figure;
    std::optional<Clock::time_point> reading_since;  // a reading is under way
};

namespace {

void keep_reading(const std::shared_ptr<KeptProgress::Kept>& kept, std::chrono::milliseconds every) {
    std::unique_lock lock(kept->mutex);
    while (!kept->stop) {
        const auto began = std::chrono::steady_clock::now();
        kept->reading_since = began;
        lock.unlock();
        const std::uint64_t value = kept->read();
        lock.lock();
        kept->figure = ProgressFigure{value, began};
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

ProgressFigure read_progress_now(const std::function<std::uint64_t()>& read) {
    const auto began = std::chrono::steady_clock::now();
    return ProgressFigure{read(), began};
}

std::optional<ProgressFigure> KeptProgress::latest() const {
    if (!reading_apart_) return read_progress_now(kept_->read);
    std::lock_guard lock(kept_->mutex);
    if (kept_->reading_since && Kept::Clock::now() - *kept_->reading_since > late_after_) return std::nullopt;
    return kept_->figure;
}

void ExitStillness::answered(Clock::time_point at, std::optional<ProgressFigure> figure) {
    if (!figure || at - figure->read_at > still_limit_) {
        // Nothing learnt: the time until the next figure in time does not count, whatever that figure says.
        read_at_.reset();
        return;
    }
    if (figure->value != figure_) {
        still_ = {};
        read_at_ = figure->read_at;
    } else if (!read_at_) {
        read_at_ = figure->read_at;
    } else if (figure->read_at > *read_at_) {
        still_ += figure->read_at - *read_at_;
        read_at_ = figure->read_at;
    }
    figure_ = figure->value;
}

}  // namespace mv::platform
