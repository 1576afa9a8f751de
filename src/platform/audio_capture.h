#pragma once
// Audio capture streams in the program's terms: float stereo at 48 kHz from one process (with its
// children), an output endpoint in loopback or the default microphone, and the audio sessions of
// every active output endpoint. Windows: Core Audio; Linux: the synthetic streams of
// platform/synthetic_audio.h. Tests may put a system of their own in place.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace mv::platform {

struct AudioPacket {
    const float* data = nullptr;  // frames x 2 values, left then right; null when the system gave none
    std::uint32_t frames = 0;
    bool silent = false;          // the system flagged the packet as silence
    // The system dropped sound before this packet: it was not read in time (on a stream's first packet
    // the flag only marks the start).
    bool discontinuity = false;
};

// One started stream. Failures carry the error text: the description, then " (0x........)".
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // Frames in the next waiting packet, 0 when none waits.
    virtual Result<std::uint32_t> next_packet_frames() = 0;
    // The next packet; valid until release_packet.
    virtual Result<AudioPacket> read_packet() = 0;
    virtual void release_packet(std::uint32_t frames) = 0;  // a failure is ignored
};
using AudioStreamPtr = std::unique_ptr<AudioStream>;

// One audio session of an active output endpoint (expired sessions are not listed).
struct EndpointSession {
    std::string endpoint_id;
    std::uint32_t pid = 0;
    bool active = false;
};

struct AudioSessions {
    std::optional<std::string> default_id;  // the default output endpoint; none when unreadable
    std::vector<EndpointSession> sessions;  // endpoints and their sessions in the system's order
};

class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    // Prepares the calling thread for the calls below (COM's multithreaded apartment on Windows).
    virtual void enter_thread() {}
    // Undoes enter_thread on the same thread, once every stream opened there has been released.
    virtual void leave_thread() {}
    virtual AudioSessions sessions() = 0;
    // Process loopback of `pid` and its process tree; waits at most 3 s for the activation.
    virtual Result<AudioStreamPtr> open_process(std::uint32_t pid) = 0;
    // The endpoint with that id; without one the default output (loopback) or default microphone.
    virtual Result<AudioStreamPtr> open_device(const std::optional<std::string>& endpoint_id, bool loopback) = 0;
};

// The system in use: the one set by set_audio_system, else this platform's own.
std::shared_ptr<AudioSystem> audio_system();
// Puts `system` in place for every later call; nullptr gives back the platform's own.
void set_audio_system(std::shared_ptr<AudioSystem> system);
// This platform's own system (Core Audio, or the Linux synthetic world).
std::shared_ptr<AudioSystem> default_audio_system();

}  // namespace mv::platform
