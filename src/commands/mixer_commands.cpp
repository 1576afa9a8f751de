/*
 * Carries the page's mixer commands to the audio side. Updates and mic changes are sent as one-way
 * audio commands. A snapshot is requested over a reply channel and waited for within a bounded
 * time. An update also stores the mix in the shared settings and, when asked to persist, writes
 * the settings file and announces the change to other pages.
 */
#include <algorithm>
#include <chrono>

#include "app.h"
#include "audio/audio.h"
#include "commands/handlers.h"
#include "platform/fs.h"
#include "settings/settings_file.h"
#include "state/state.h"

namespace mv {

namespace {

// Upper bound on the snapshot wait, counted from just before the request is sent.
constexpr auto kSnapshotWait = std::chrono::milliseconds(500);

}  // namespace

CommandAnswer mixer_update_command(App& app, const CommandArgs& args) {
    auto& state = app.state<AppState>();
    auto mixer = args.mixer("mixer");
    if (!mixer) return Error{mixer.error()};
    auto persist = args.flag("persist");
    if (!persist) return Error{persist.error()};

    // The audio side gets the new mix before it is stored, so a drag step takes effect even if the
    // save that follows fails.
    send_audio_command(AudioCommand{AudioCommand::Update{*mixer}});
    std::optional<std::string> failed;
    state.settings.with([&](Settings& s) {
        s.mixer = std::move(*mixer);
        // Without persist only the settings in memory change; the file is written under the same
        // lock, so it matches them.
        if (!*persist) return;
        if (auto written = write_settings_file(s); !written) failed = written.error();
    });
    if (failed) {
        return make_error(platform::failure_text("Não foi possível salvar o mixer", *failed));
    }
    // Other open pages read the stored mix again; the live steps of a drag are not announced.
    if (*persist) (void)app.emit("state-changed", "null");
    return std::string("null");
}

CommandAnswer mixer_set_mic_command(App&, const CommandArgs& args) {
    auto volume = args.short_float("volume");
    if (!volume) return Error{volume.error()};
    auto muted = args.flag("muted");
    if (!muted) return Error{muted.error()};
    send_audio_command(AudioCommand{AudioCommand::SetMic{*volume, *muted}});
    return std::string("null");
}

CommandAnswer mixer_snapshot_command(App&, const CommandArgs&) {
    auto [reply, replies] = make_channel<MixerSnapshot>();
    const auto deadline = std::chrono::steady_clock::now() + kSnapshotWait;
    send_audio_command(AudioCommand{AudioCommand::Snapshot{std::move(reply)}});
    // A send that took longer than the whole wait leaves a negative remainder, which the next line
    // clamps to zero.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto snapshot = replies.recv_for(std::max(left, std::chrono::milliseconds(0)));
    // No reply in time gives a default-constructed snapshot rather than an error for the page.
    return mixer_snapshot_json(snapshot.value_or(MixerSnapshot{}));
}

}  // namespace mv
