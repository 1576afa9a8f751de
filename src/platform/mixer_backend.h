#pragma once
// The system's mixer controls as the audio engine uses them: the applications' audio sessions on the
// default output device (state, process, peak, volume and mute), the default microphone's level,
// mute and peak, and a notice when a new session appears. Opened and used on one thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mv::platform {

enum class SessionState { inactive, active, expired };

// One audio session, held for one listing or one mixing pass.
class AudioSession {
public:
    virtual ~AudioSession() = default;
    // Nothing when the state can't be read.
    virtual std::optional<SessionState> state() = 0;
    struct Owner {
        bool system_sounds = false;  // Windows' own system-sounds session
        std::uint32_t pid = 0;       // 0 when the process id can't be read
    };
    // Nothing when the session's owner can't be asked at all.
    virtual std::optional<Owner> owner() = 0;
    // The current peak, 0.0 to 1.0; nothing when the meter can't be read.
    virtual std::optional<float> peak() = 0;
    // Sets the session's level and then its mute; nothing happens without a volume control, and a
    // failing level still lets the mute through.
    virtual void set_volume(float level, bool muted) = 0;
};

// The default capture device's volume control and meter, held for one command.
class Microphone {
public:
    virtual ~Microphone() = default;
    // Each read gives nothing when the call fails.
    virtual std::optional<float> volume() = 0;
    virtual std::optional<bool> muted() = 0;
    virtual std::optional<float> peak() = 0;
    // Failures are ignored.
    virtual void set_volume(float level) = 0;
    virtual void set_muted(bool muted) = 0;
};

class MixerBackend {
public:
    virtual ~MixerBackend() = default;
    // The sessions of the current default output device, in the system's order; empty when there is
    // no such device or its sessions can't be listed.
    virtual std::vector<std::unique_ptr<AudioSession>> sessions() = 0;
    // The current default microphone (the communications device when there is no console one), or
    // nothing when none has both a volume control and a meter.
    virtual std::unique_ptr<Microphone> default_microphone() = 0;
    // The full image path of a process, or nothing once it can't be opened or has exited.
    virtual std::optional<std::string> process_image_path(std::uint32_t pid) = 0;
    // When the process was created, so that a reused process id is told from the process that had it
    // before; nothing once it can't be opened or has exited.
    virtual std::optional<std::uint64_t> process_started(std::uint32_t pid) = 0;
};

// Opening the system's mixer controls on the calling thread, which keeps them for its life.
struct MixerOpening {
    enum class Failure { none, apartment, enumerator };
    std::unique_ptr<MixerBackend> backend;  // set when failure is none
    Failure failure = Failure::none;
    std::string cause;  // the system's error text, for a failed enumerator
};

// `on_session_created` is called on a thread of the audio system whenever a new session appears on
// the output device that was the default when opened; without such a device there is no notice.
MixerOpening open_mixer_backend(std::function<void()> on_session_created);

}  // namespace mv::platform
