/*
 * Works out and writes each application session's volume from the mixer settings.
 * list_audio_sessions keeps live, non-system sessions whose process yields an executable,
 * resolving names through exe_cache keyed by process id and checked against the process start
 * time. apply_mix sends each session through channel_for_app and session_mix; set_microphone
 * writes the default microphone's level and mute.
 */
#include <algorithm>

#include "audio/mixer_engine.h"
#include "game_detect/game_detect.h"

namespace mv {

namespace {

// A NaN becomes 0, since std::max(0.0f, NaN) keeps its first argument.
float clamp_level(float value) { return std::min(1.0f, std::max(0.0f, value)); }

// The executable of a session's process, or nothing to skip the session. The cache is trusted only
// for the very process it was filled for.
std::optional<std::string> exe_of_process(MixerState& state, std::uint32_t pid) {
    const auto started = state.backend.process_started(pid);
    // A process whose start time can't be read is skipped, and nothing is cached for it.
    if (!started) return std::nullopt;
    auto cached = state.exe_cache.find(pid);
    if (cached != state.exe_cache.end()) {
        if (cached->second.started == *started) return cached->second.exe;
        // Same id with another start time means a reused id, so the old name is dropped and looked
        // up afresh.
        state.exe_cache.erase(cached);
    }
    const auto path = state.backend.process_image_path(pid);
    if (!path) return std::nullopt;
    std::string exe = exe_name_of_path(*path);
    state.exe_cache.emplace(pid, CachedExe{*started, exe});
    return exe;
}

}  // namespace

SessionMix session_mix(const Mixer& mixer, std::string_view channel) {
    const float master = mixer.master.volume;
    const Channel* strip = nullptr;
    float factor = 1.0f;
    if (channel == "game") {
        strip = &mixer.game;
        // Chatmix trades game against chat: at 0.4 game gets 0.6 and chat 1.0; at -0.3 game gets
        // 1.0 and chat 0.7.
        factor = std::min(1.0f - mixer.chatmix, 1.0f);
    } else if (channel == "chat") {
        strip = &mixer.chat;
        factor = std::min(1.0f + mixer.chatmix, 1.0f);
    } else if (channel == "media") {
        strip = &mixer.media;
    } else if (channel == "aux") {
        strip = &mixer.aux;
    } else {
        // Any other channel, "master" or an unknown name alike, follows the master strip alone.
        return {clamp_level(master), mixer.master.muted};
    }
    // E.g. game strip 0.8, master 0.5, chatmix 0.4: 0.8 × 0.5 × 0.6 = 0.24; muted when either
    // master or the strip is.
    return {clamp_level((strip->volume * master) * factor), mixer.master.muted || strip->muted};
}

std::vector<AudioSessionEntry> list_audio_sessions(MixerState& state) {
    std::vector<AudioSessionEntry> entries;
    for (auto& session : state.backend.sessions()) {
        const auto session_state = session->state();
        if (!session_state || *session_state == platform::SessionState::expired) continue;
        const auto owner = session->owner();
        // Sessions with no readable owner, the system-sounds session and process id 0 are left
        // out.
        if (!owner || owner->system_sounds || owner->pid == 0) continue;
        auto exe = exe_of_process(state, owner->pid);
        if (!exe) continue;
        entries.push_back({std::move(*exe), std::move(session)});
    }
    return entries;
}

void apply_mix(MixerState& state) {
    for (auto& entry : list_audio_sessions(state)) {
        const auto mix = session_mix(state.mixer, channel_for_app(state.mixer.routes, entry.exe));
        entry.session->set_volume(mix.level, mix.muted);
    }
}

void set_microphone(MixerState& state, float volume, bool muted) {
    auto mic = state.backend.default_microphone();
    if (!mic) return;
    // Only the level is clamped into 0..1; the mute is passed as given.
    mic->set_volume(clamp_level(volume));
    mic->set_muted(muted);
}

}  // namespace mv
