#pragma once
// Unbounded channel: many senders, one receiver. A Sender is a cheap copyable handle.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace mv {

template <class T>
struct ChannelCore {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> items;
};

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {}
    void send(T item) const {
        {
            std::lock_guard lock(core_->mu);
            core_->items.push_back(std::move(item));
        }
        core_->cv.notify_one();
    }

private:
    std::shared_ptr<ChannelCore<T>> core_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) {}
    T recv() {
        std::unique_lock lock(core_->mu);
        core_->cv.wait(lock, [&] { return !core_->items.empty(); });
        T item = std::move(core_->items.front());
        core_->items.pop_front();
        return item;
    }
    std::optional<T> recv_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(core_->mu);
        if (!core_->cv.wait_for(lock, timeout, [&] { return !core_->items.empty(); })) return std::nullopt;
        T item = std::move(core_->items.front());
        core_->items.pop_front();
        return item;
    }
    std::optional<T> try_recv() { return recv_for(std::chrono::milliseconds(0)); }

private:
    std::shared_ptr<ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

// A process-wide slot that can be filled once; later fills are refused and their value dropped.
template <class T>
class SetOnce {
public:
    bool set(T value) {
        std::lock_guard lock(mu_);
        if (value_) return false;
        value_.emplace(std::move(value));
        return true;
    }
    std::optional<T> get() const {
        std::lock_guard lock(mu_);
        return value_;
    }

private:
    mutable std::mutex mu_;
    std::optional<T> value_;
};

}  // namespace mv
