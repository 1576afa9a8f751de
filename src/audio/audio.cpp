/*
 * Runs the audio engine's command loop and builds the mixer snapshots the page reads.
 * run_audio_engine opens the backend, whose new-session callback posts SessionCreated back through
 * AUDIO_SENDER; serve_audio_commands then applies the mix once and handles each command in arrival
 * order until the channel closes. take_snapshot folds session peaks into one level per executable
 * and per channel, and mixer_snapshot_json writes it out.
 */
#include "audio/audio.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/mixer_engine.h"
#include "game_detect/game_detect.h"
#include "json/write.h"
#include "log.h"

namespace mv {

namespace {

// The larger of two peaks, a NaN on either side ignored.
float louder(float a, float b) {
    // Needed because std::max keeps its first argument when a comparison involves NaN: max(0.0f,
    // NaN) is 0 but max(NaN, 0.0f) is NaN. With NaN only in b, a is kept.
    if (std::isnan(b)) return a;
    if (std::isnan(a)) return b;
    return std::max(a, b);
}

std::optional<MicState> read_microphone(MixerState& state) {
    auto mic = state.backend.default_microphone();
    if (!mic) return std::nullopt;
    // A field that can't be read falls back (volume 0, not muted, peak 0) rather than dropping the
    // microphone from the snapshot.
    return MicState{mic->volume().value_or(0.0f), mic->muted().value_or(false), mic->peak().value_or(0.0f)};
}

}  // namespace

void send_audio_command(AudioCommand command) {
    // Before setup fills the slot, get() yields nothing and the command is dropped.
    if (auto sender = AUDIO_SENDER.get()) sender->send(std::move(command));
}

std::string channel_for_app(const Routes& routes, std::string_view exe) {
    // A route wins even for a known game, and the name must match exactly.
    if (auto route = routes.find(std::string(exe)); route != routes.end()) return route->second;
    if (known_game(exe)) return "game";
    return "master";
}

MixerSnapshot take_snapshot(MixerState& state) {
    std::map<std::string, AppLevel> apps;  // byte order of exe
    for (auto& entry : list_audio_sessions(state)) {
        const float peak = entry.session->peak().value_or(0.0f);
        // Several sessions of one executable collapse into one entry whose channel is resolved
        // once; e.g. two sessions of one program peaking at 0.2 and 0.5 give one entry with 0.5.
        auto [app, fresh] = apps.try_emplace(entry.exe);
        if (fresh) app->second = AppLevel{entry.exe, channel_for_app(state.mixer.routes, entry.exe), 0.0f};
        app->second.peak = louder(app->second.peak, peak);
    }
    MixerSnapshot snapshot;
    for (auto& [exe, app] : apps) {
        // operator[] inserts 0.0f for a channel's first app, so its peak starts from zero;
        // channels with no apps never appear.
        snapshot.peaks[app.channel] = louder(snapshot.peaks[app.channel], app.peak);
        snapshot.peaks["all"] = louder(snapshot.peaks["all"], app.peak);
        snapshot.apps.push_back(std::move(app));
    }
    snapshot.mic = read_microphone(state);
    return snapshot;
}

void handle_audio_command(MixerState& state, AudioCommand command) {
    std::visit(
        [&](auto& message) {
            using M = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<M, AudioCommand::Snapshot>) {
                message.reply.send(take_snapshot(state));  // a requester that gave up drops it
            } else if constexpr (std::is_same_v<M, AudioCommand::Update>) {
                // The whole mixer is replaced, then every listed session is rewritten from it.
                state.mixer = std::move(message.mixer);
                apply_mix(state);
            } else if constexpr (std::is_same_v<M, AudioCommand::SessionCreated>) {
                // Windows reports a session before its process has settled its own volume.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                apply_mix(state);
            } else {
                set_microphone(state, message.volume, message.muted);
            }
        },
        command.message);
}

void serve_audio_commands(platform::MixerBackend& backend, Mixer mixer, Receiver<AudioCommand>& commands) {
    MixerState state{std::move(mixer), backend, {}};
    apply_mix(state);
    // Returns nothing once every sender is gone, which ends the engine.
    while (auto command = commands.recv_or_closed()) {
        handle_audio_command(state, std::move(*command));
        // Cleared only between commands, so one command resolves its sessions against a single
        // cache; names are looked up again on demand.
        if (state.exe_cache.size() > kExeCacheLimit) state.exe_cache.clear();
    }
}

void run_audio_engine(Mixer mixer, Receiver<AudioCommand> commands) {
    auto opened = platform::open_mixer_backend([] { send_audio_command({AudioCommand::SessionCreated{}}); });
    // On either opening failure the function returns without serving, and its receiver is
    // destroyed with it.
    switch (opened.failure) {
        case platform::MixerOpening::Failure::apartment:
            log_line("audio: CoInitializeEx falhou");
            return;
        case platform::MixerOpening::Failure::enumerator:
            log_line("audio: sem enumerador de dispositivos: " + opened.cause);
            return;
        case platform::MixerOpening::Failure::none:
            break;
    }
    serve_audio_commands(*opened.backend, std::move(mixer), commands);
}

std::string mixer_snapshot_json(const MixerSnapshot& snapshot) {
    json::Writer w(json::Writer::Layout::compact);
    w.begin_object();
    w.key("apps");
    w.begin_array();
    for (const auto& app : snapshot.apps) {
        w.begin_object();
        w.field_string("exe", app.exe);
        w.field_string("channel", app.channel);
        w.field_f32("peak", app.peak);
        w.end_object();
    }
    w.end_array();
    w.key("peaks");
    w.begin_object();
    for (const auto& [channel, peak] : snapshot.peaks) w.field_f32(channel, peak);
    w.end_object();
    w.key("mic");
    // "mic" is written as null when the snapshot found no default microphone.
    if (snapshot.mic) {
        w.begin_object();
        w.field_f32("volume", snapshot.mic->volume);
        w.field_bool("muted", snapshot.mic->muted);
        w.field_f32("peak", snapshot.mic->peak);
        w.end_object();
    } else {
        w.value_null();
    }
    w.end_object();
    return w.take();
}

}  // namespace mv
