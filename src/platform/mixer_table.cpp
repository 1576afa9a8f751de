/*
 * Keeps an audio system in memory and serves it through the mixer backend interface. One shared
 * State, guarded by one mutex, holds the processes, the sessions, the microphone, the new-session
 * notices keyed by connection, and the change observer. connect makes a TableBackend, which hands
 * out TableSession and TableMicrophone objects that each share the State. Reads copy values out
 * under the lock. Callbacks are copied under the lock and run after it is released, so a callback
 * may call back into the table without deadlocking on the mutex.
 */
#include "platform/mixer_table.h"

#include <map>
#include <mutex>
#include <vector>

namespace mv::platform {

struct MixerTable::State {
    mutable std::mutex mu;
    std::map<std::uint32_t, Process> processes;
    std::vector<Session> sessions;
    std::optional<Mic> mic;
    std::map<int, std::function<void()>> notices;  // by connection
    int next_connection = 0;
    std::function<void()> changed;

    // Runs `change` under the lock, then the change observer outside it.
    template <class F>
    void change(F&& f) {
        // Copied while locked so that a concurrent on_change cannot swap the observer while it
        // runs.
        std::function<void()> observer;
        {
            std::lock_guard lock(mu);
            f();
            observer = changed;
        }
        if (observer) observer();
    }
};

namespace {

using State = MixerTable::State;

class TableSession final : public AudioSession {
public:
    // The table only appends sessions, so an index once handed out keeps naming the same session.
    TableSession(std::shared_ptr<State> state, std::size_t index) : state_(std::move(state)), index_(index) {}

    std::optional<SessionState> state() override { return read().state; }
    std::optional<Owner> owner() override {
        const auto s = read();
        // There is always an owner, even for a system-sounds session; its pid is whatever the
        // session holds, 0 by default.
        return Owner{s.system_sounds, s.pid};
    }
    std::optional<float> peak() override { return read().peak; }
    void set_volume(float level, bool muted) override {
        state_->change([&] {
            state_->sessions[index_].volume = level;
            state_->sessions[index_].muted = muted;
        });
    }

private:
    // Returns a copy, so each accessor reads its field after the lock is gone.
    MixerTable::Session read() const {
        std::lock_guard lock(state_->mu);
        return state_->sessions[index_];
    }

    std::shared_ptr<State> state_;
    std::size_t index_;
};

class TableMicrophone final : public Microphone {
public:
    explicit TableMicrophone(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // A microphone unplugged while held fails every call, as a removed device does.
    std::optional<float> volume() override {
        std::lock_guard lock(state_->mu);
        return state_->mic ? std::optional(state_->mic->volume) : std::nullopt;
    }
    std::optional<bool> muted() override {
        std::lock_guard lock(state_->mu);
        return state_->mic ? std::optional(state_->mic->muted) : std::nullopt;
    }
    std::optional<float> peak() override {
        std::lock_guard lock(state_->mu);
        return state_->mic ? std::optional(state_->mic->peak) : std::nullopt;
    }
    void set_volume(float level) override {
        state_->change([&] {
            // On an unplugged microphone nothing is written, but change still runs the observer.
            if (state_->mic) state_->mic->volume = level;
        });
    }
    void set_muted(bool muted) override {
        state_->change([&] {
            if (state_->mic) state_->mic->muted = muted;
        });
    }

private:
    std::shared_ptr<State> state_;
};

class TableBackend final : public MixerBackend {
public:
    TableBackend(std::shared_ptr<State> state, std::function<void()> on_session_created) : state_(std::move(state)) {
        std::lock_guard lock(state_->mu);
        // Connection numbers come from a counter and are never reused, so each backend's
        // destructor erases only its own notice.
        connection_ = state_->next_connection++;
        state_->notices.emplace(connection_, std::move(on_session_created));
    }
    ~TableBackend() override {
        std::lock_guard lock(state_->mu);
        state_->notices.erase(connection_);
    }

    std::vector<std::unique_ptr<AudioSession>> sessions() override {
        // Only the count is read under the lock. Sessions added after this call are not listed;
        // the engine hears of them through its notice instead.
        std::size_t count = 0;
        {
            std::lock_guard lock(state_->mu);
            count = state_->sessions.size();
        }
        std::vector<std::unique_ptr<AudioSession>> out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(std::make_unique<TableSession>(state_, i));
        return out;
    }
    std::unique_ptr<Microphone> default_microphone() override {
        std::lock_guard lock(state_->mu);
        // Without a microphone there is no object. With one, the object keeps working even if the
        // microphone is later removed, and then reports nothing.
        if (!state_->mic) return nullptr;
        return std::make_unique<TableMicrophone>(state_);
    }
    std::optional<std::string> process_image_path(std::uint32_t pid) override {
        std::lock_guard lock(state_->mu);
        auto it = state_->processes.find(pid);
        if (it == state_->processes.end()) return std::nullopt;
        return it->second.image_path;
    }
    std::optional<std::uint64_t> process_started(std::uint32_t pid) override {
        std::lock_guard lock(state_->mu);
        auto it = state_->processes.find(pid);
        if (it == state_->processes.end()) return std::nullopt;
        return it->second.started;
    }

private:
    std::shared_ptr<State> state_;
    int connection_ = 0;
};

}  // namespace

MixerTable::MixerTable() : state_(std::make_shared<State>()) {}

void MixerTable::set_process(std::uint32_t pid, Process process) {
    std::lock_guard lock(state_->mu);
    state_->processes[pid] = std::move(process);
}

void MixerTable::end_process(std::uint32_t pid) {
    std::lock_guard lock(state_->mu);
    state_->processes.erase(pid);
}

std::size_t MixerTable::add_session(Session session) {
    std::vector<std::function<void()>> notices;
    std::size_t index = 0;
    {
        std::lock_guard lock(state_->mu);
        // The new index is the size before the push: with two sessions present, the new one gets
        // 2.
        index = state_->sessions.size();
        state_->sessions.push_back(session);
        // Notices are gathered under the lock and called after it is released, so a notice may
        // call sessions() on its backend.
        for (const auto& [connection, notice] : state_->notices) notices.push_back(notice);
    }
    for (const auto& notice : notices) notice();
    return index;
}

std::size_t MixerTable::session_count() const {
    std::lock_guard lock(state_->mu);
    return state_->sessions.size();
}

void MixerTable::on_change(std::function<void()> changed) {
    std::lock_guard lock(state_->mu);
    state_->changed = std::move(changed);
}

MixerTable::Session MixerTable::session(std::size_t index) const {
    std::lock_guard lock(state_->mu);
    return state_->sessions.at(index);
}

void MixerTable::set_session(std::size_t index, Session session) {
    std::lock_guard lock(state_->mu);
    // at throws std::out_of_range for an index past the end. Unlike writes through a backend, this
    // does not call the change observer.
    state_->sessions.at(index) = session;
}

void MixerTable::set_microphone(std::optional<Mic> mic) {
    std::lock_guard lock(state_->mu);
    state_->mic = mic;
}

std::optional<MixerTable::Mic> MixerTable::microphone() const {
    std::lock_guard lock(state_->mu);
    return state_->mic;
}

std::unique_ptr<MixerBackend> MixerTable::connect(std::function<void()> on_session_created) {
    return std::make_unique<TableBackend>(state_, std::move(on_session_created));
}

MixerTable& stand_in_mixer_table() {
    // A function-local static is built once, on first use, and every caller shares that one table.
    static MixerTable table;
    return table;
}

}  // namespace mv::platform
