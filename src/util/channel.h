#pragma once
// Unbounded channel: many senders, one receiver. A Sender is a cheap copyable handle; the channel
// closes for the receiver when the last sender is gone, and sends fail once no receiver is left.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mv {

template <class T>
struct ChannelCore {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> items;
    std::size_t senders = 0;    // live Sender handles; none left closes the channel for its receiver
    std::size_t receivers = 0;  // live Receiver handles; none left makes every send fail
};

template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
    Sender(const Sender& other) : core_(other.core_) { attach(); }
    Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { detach(); }

    // False, with the item dropped, once no receiver is left.
    bool send(T item) const {
        {
            std::lock_guard lock(core_->mu);
            if (core_->receivers == 0) return false;
            core_->items.push_back(std::move(item));
        }
        core_->cv.notify_one();
        return true;
    }

private:
    void attach() {
        std::lock_guard lock(core_->mu);
        ++core_->senders;
    }
    void detach() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mu);
            if (--core_->senders != 0) return;
        }
        core_->cv.notify_all();
    }

    std::shared_ptr<ChannelCore<T>> core_;
};

template <class T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
    Receiver(const Receiver& other) : core_(other.core_) { attach(); }
    Receiver(Receiver&& other) noexcept : core_(std::move(other.core_)) {}
    Receiver& operator=(Receiver other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    // The last receiver drops what is still queued, so the senders inside those items close too.
    ~Receiver() {
        if (!core_) return;
        std::deque<T> dropped;
        std::lock_guard lock(core_->mu);
        if (--core_->receivers == 0) dropped.swap(core_->items);
    }

    T recv() {
        std::unique_lock lock(core_->mu);
        core_->cv.wait(lock, [&] { return !core_->items.empty(); });
        return take();
    }
    // The next item; nothing once every sender is gone and the queue is empty.
    std::optional<T> recv_or_closed() {
        std::unique_lock lock(core_->mu);
        core_->cv.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
        if (core_->items.empty()) return std::nullopt;
        return take();
    }
    // Nothing when the wait expires, or at once when every sender is gone and the queue is empty.
    std::optional<T> recv_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(core_->mu);
        if (!core_->cv.wait_for(lock, timeout, [&] { return !core_->items.empty() || core_->senders == 0; })) {
            return std::nullopt;
        }
        if (core_->items.empty()) return std::nullopt;
        return take();
    }
    std::optional<T> try_recv() { return recv_for(std::chrono::milliseconds(0)); }

private:
    void attach() {
        std::lock_guard lock(core_->mu);
        ++core_->receivers;
    }
    T take() {  // with the lock held and an item queued
        T item = std::move(core_->items.front());
        core_->items.pop_front();
        return item;
    }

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
