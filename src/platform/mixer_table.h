#pragma once
// An audio system kept in memory: processes, the sessions of one output device and a microphone,
// behind the mixer facility. The Linux program's mixer runs on one in place of Core Audio; tests
// drive their own. Any thread may change it while a connected engine reads it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/mixer_backend.h"

namespace mv::platform {

class MixerTable {
public:
    struct Process {
        std::string image_path;
        std::uint64_t started = 0;
    };
    struct Session {
        std::uint32_t pid = 0;
        SessionState state = SessionState::active;
        bool system_sounds = false;
        std::optional<float> peak = 0.0f;  // nothing: the meter can't be read
        float volume = 1.0f;
        bool muted = false;
    };
    struct Mic {
        float volume = 1.0f;
        bool muted = false;
        float peak = 0.0f;
    };

    MixerTable();

    // Starts a process under `pid`, replacing any process that had the id before.
    void set_process(std::uint32_t pid, Process process);
    void end_process(std::uint32_t pid);
    // Adds a session to the output device and gives every connected backend its new-session notice,
    // on the calling thread. Returns the session's index.
    std::size_t add_session(Session session);
    std::size_t session_count() const;
    Session session(std::size_t index) const;
    void set_session(std::size_t index, Session session);
    void set_microphone(std::optional<Mic> mic);
    std::optional<Mic> microphone() const;

    // Called, outside the table's lock, after every level or mute that a connected backend sets.
    void on_change(std::function<void()> changed);

    // A backend over this table, as the engine opens it; the notice stops with the backend.
    std::unique_ptr<MixerBackend> connect(std::function<void()> on_session_created);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// The table that the Linux program's mixer opens: no session and no microphone until changed.
MixerTable& stand_in_mixer_table();

}  // namespace mv::platform
