#pragma once
// The mixer engine's thread, its channel and the messages it serves.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/settings.h"
#include "util/channel.h"

namespace mv {

// One application in a snapshot: its executable, its channel and its loudest session's peak.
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
    std::vector<AppLevel> apps;          // one per executable, in ascending byte order of exe
    std::map<std::string, float> peaks;  // per channel in use, plus "all"; empty without applications
    std::optional<MicState> mic;         // nothing without a default microphone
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

// Sends through AUDIO_SENDER; silently nothing while the slot is empty or the engine has ended.
void send_audio_command(AudioCommand command);

// Body of "audio-engine": opens the system's mixer controls, applies the mix and serves the channel
// until every sender is gone. Ends at once, with a log line, when the controls can't be opened.
void run_audio_engine(Mixer mixer, Receiver<AudioCommand> commands);

// The channel an application's sound belongs to: its route whatever the text, else "game" for a
// known game, else "master". Names compare exactly.
std::string channel_for_app(const Routes& routes, std::string_view exe);

// The snapshot as the page reads it: {"apps":[{"exe","channel","peak"}...],"peaks":{...},"mic":{...}|null}.
std::string mixer_snapshot_json(const MixerSnapshot& snapshot);

}  // namespace mv
