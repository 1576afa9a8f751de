#include "state/state.h"

#include "json/write.h"

namespace mv {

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
    std::string out;
    out.reserve(256);
    out += "{\"current_game\":";
    if (r.current_game) {
        const CurrentGame& g = *r.current_game;
        out += "{\"name\":";
        json::append_string(out, g.name);
        out += ",\"exe\":";
        json::append_string(out, g.exe);
        out += ",\"path\":";
        json::append_string(out, g.path);
        out += ",\"pid\":";
        json::append_u64(out, g.pid);
        out += ",\"since\":";
        json::append_u64(out, g.since);
        out += '}';
    } else {
        out += "null";
    }
    out += ",\"buffer_enabled\":";
    json::append_bool(out, r.buffer_enabled);
    out += ",\"mic_in_recording\":";
    json::append_bool(out, r.mic_in_recording);
    out += ",\"manual_recording\":";
    json::append_bool(out, r.manual_recording);
    out += ",\"candidates\":[";
    for (std::size_t i = 0; i < r.candidates.size(); ++i) {
        if (i) out += ',';
        out += "{\"exe\":";
        json::append_string(out, r.candidates[i].exe);
        out += ",\"path\":";
        json::append_string(out, r.candidates[i].path);
        out += '}';
    }
    out += "],\"hotkey_errors\":[";
    for (std::size_t i = 0; i < r.hotkey_errors.size(); ++i) {
        if (i) out += ',';
        json::append_string(out, r.hotkey_errors[i]);
    }
    out += "],\"capture_engine_available\":";
    json::append_bool(out, r.capture_engine_available);
    out += ",\"capture_active\":";
    json::append_bool(out, r.capture_active);
    out += ",\"last_clip\":";
    json::append_optional_string(out, r.last_clip);
    out += '}';
    return out;
}

}  // namespace mv
