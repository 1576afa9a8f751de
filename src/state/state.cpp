/*
 * Builds the runtime state used right after start-up and serialises a RuntimeState into the
 * compact JSON of the get_runtime reply.
 */
#include "state/state.h"

#include "json/write.h"

namespace mv {

// Only the microphone flag and the engine's availability vary; the game, candidate list, hotkey
// errors and last clip start empty and the exit flags false.
RuntimeState initial_runtime(bool audio_mic, bool capture_engine_available) {
    RuntimeState r;
    r.buffer_enabled = true;
    r.mic_in_recording = audio_mic;
    r.manual_recording = false;
    r.capture_engine_available = capture_engine_available;
    r.capture_active = false;
    return r;
}

std::string runtime_to_json(const RuntimeState& r) {
    json::Writer w(json::Writer::Layout::compact);
    w.begin_object();
    w.key("current_game");
    // The key is always written, with null when no game is detected.
    if (r.current_game) {
        const CurrentGame& g = *r.current_game;
        w.begin_object();
        w.field_string("name", g.name);
        w.field_string("exe", g.exe);
        w.field_string("path", g.path);
        w.field_u64("pid", g.pid);
        w.field_u64("since", g.since);
        w.end_object();
    } else {
        w.value_null();
    }
    w.field_bool("buffer_enabled", r.buffer_enabled);
    w.field_bool("mic_in_recording", r.mic_in_recording);
    w.field_bool("manual_recording", r.manual_recording);
    w.key("candidates");
    w.begin_array();
    for (const auto& c : r.candidates) {
        w.begin_object();
        w.field_string("exe", c.exe);
        w.field_string("path", c.path);
        w.end_object();
    }
    w.end_array();
    w.key("hotkey_errors");
    w.begin_array();
    for (const auto& e : r.hotkey_errors) w.value_string(e);
    w.end_array();
    w.field_bool("capture_engine_available", r.capture_engine_available);
    w.field_bool("capture_active", r.capture_active);
    w.field_optional_string("last_clip", r.last_clip);
    // These flags appear only when true, the sound flag only alongside a last clip;
    // capture_gave_up and exit_gave_up are never written.
    if (r.last_clip && r.last_clip_sound_incomplete) w.field_bool("last_clip_sound_incomplete", true);
    if (r.exiting) w.field_bool("exiting", true);
    w.end_object();
    return w.take();
}

}  // namespace mv
