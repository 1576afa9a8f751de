#pragma once
// The audio engine's own work, on the thread that opened the mixer controls: listing the sessions
// with their executables, mixing, snapshots, the microphone and the command loop.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio.h"
#include "platform/mixer_backend.h"

namespace mv {

// Past this many resolved processes the cache is emptied once the current command is done.
inline constexpr std::size_t kExeCacheLimit = 512;

// A process's executable name, valid only for the process created at `started`: a reused id never
// keeps the name of the program that had it before.
struct CachedExe {
    std::uint64_t started = 0;
    std::string exe;
};

struct MixerState {
    Mixer mixer;
    platform::MixerBackend& backend;
    std::map<std::uint32_t, CachedExe> exe_cache;
};

struct AudioSessionEntry {
    std::string exe;
    std::unique_ptr<platform::AudioSession> session;
};

// The level and mute that `mixer` gives a session routed to `channel`.
struct SessionMix {
    float level = 1.0f;
    bool muted = false;
};
SessionMix session_mix(const Mixer& mixer, std::string_view channel);

// The applications' sessions on the default output device, playing or idle, named by executable.
std::vector<AudioSessionEntry> list_audio_sessions(MixerState& state);
// Writes every listed session's level and mute.
void apply_mix(MixerState& state);
MixerSnapshot take_snapshot(MixerState& state);
void set_microphone(MixerState& state, float volume, bool muted);
void handle_audio_command(MixerState& state, AudioCommand command);

// The engine on opened controls: one pass with `mixer`, then each command in arrival order until
// every sender is gone.
void serve_audio_commands(platform::MixerBackend& backend, Mixer mixer, Receiver<AudioCommand>& commands);

}  // namespace mv
