/*
 * Builds the one replaceable record of feedback services from the real sound, notification, log,
 * FFmpeg lookup and cleanup functions, and the helpers that turn outcomes into page events.
 * Actions reach those services only through feedback(), so a test that swaps a field sees every
 * call. announce_saved_clip updates the clip's sound mark and the runtime state before
 * "clip-saved"; report logs, notifies, then sends "state-changed".
 */
#include "actions/feedback.h"

#include "actions/actions.h"
#include "app.h"
#include "capture/ffmpeg.h"
#include "clips/clips.h"
#include "json/write.h"
#include "log.h"
#include "sounds/sounds.h"
#include "state/state.h"

namespace mv {

FeedbackServices real_feedback() {
    return {play_sound, notify, log_line, find_ffmpeg, run_auto_cleanup};
}

FeedbackServices& feedback() {
    // Allocated on first use and never deleted, so the record stays valid even for code that runs
    // during static destruction.
    static auto* services = new FeedbackServices(real_feedback());
    return *services;
}

void emit_state_changed(App& app) { (void)app.emit("state-changed", "null"); }

void emit_clip_saved(App& app, const std::string& path) {
    std::string payload;
    json::append_string(payload, path);
    (void)app.emit("clip-saved", payload);
}

void announce_saved_clip(App& app, const std::string& path, bool sound_incomplete) {
    // Marked before the event, so that the list it brings already says so.
    mark_saved_clip_sound(path, sound_incomplete);
    app.state<AppState>().runtime.with([&](RuntimeState& r) {
        r.last_clip = path;
        r.last_clip_sound_incomplete = sound_incomplete;
    });
    emit_clip_saved(app, path);
}

void report(App& app, const std::string& message) {
    feedback().log(message);
    feedback().notify(app, message);
    emit_state_changed(app);
}

}  // namespace mv
