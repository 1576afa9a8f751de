#pragma once
// The mixer engine's thread, its channel and the messages it serves.
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "settings/settings.h"
#include "util/channel.h"

namespace mv {

struct AppLevel {
    std::string exe;
    std::string channel;
    float peak = 0.0f;
};

struct MicState {
    float volume = 1.0f;
    bool muted = false;
    float peak = 0.0f;
};

struct MixerSnapshot {
    std::vector<AppLevel> apps;
    std::map<std::string, float> peaks;  // per channel, plus "all"
    std::optional<MicState> mic;
};

struct AudioCommand {
    struct Snapshot {
        Sender<MixerSnapshot> reply;
    };
    struct Update {
        Mixer mixer;
    };
    struct SessionCreated {};
    struct SetMic {
        float volume = 1.0f;
        bool muted = false;
    };
    std::variant<Snapshot, Update, SessionCreated, SetMic> message;
};

// The sending end of the audio channel, filled once by setup before "audio-engine" starts.
inline SetOnce<Sender<AudioCommand>> AUDIO_SENDER;

// Sends through AUDIO_SENDER; silently nothing while the slot is empty.
void send_audio_command(AudioCommand command);

// Body of "audio-engine": serves the channel for the life of the process.
void run_audio_engine(Mixer mixer, Receiver<AudioCommand> commands);

}  // namespace mv
