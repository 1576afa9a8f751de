/*
 * Serialises Settings to JSON through one Writer-driven description per record, shared by the
 * pretty file form and the compact page form. Each write_ function emits one object or array whose
 * member names match the decoder's field tables, so the output reads back through the keyed path.
 * write_settings nests the parts under the six top-level keys and takes the finished text from the
 * writer.
 */
#include "settings/settings_encode.h"

#include "json/write.h"

namespace mv {

namespace {

using json::Writer;

// One description of each record, laid out pretty for the file or compact for the page. Members
// in declaration order; a change here changes both forms alike.

void write_recording(Writer& w, const Recording& r) {
    // Member names must match the decoder's table exactly: the decoder skips unknown names, so a
    // renamed field would load as its default.
    w.begin_object();
    // The u32 fields go out through the u64 writer; each fits, and the decoder refuses anything
    // above the u32 range.
    w.field_u64("clip_seconds", r.clip_seconds);
    w.field_string("quality", r.quality);
    w.field_string("resolution", r.resolution);
    w.field_u64("fps", r.fps);
    w.field_string("codec", r.codec);
    w.field_bool("bitrate_auto", r.bitrate_auto);
    w.field_u64("bitrate_kbps", r.bitrate_kbps);
    w.field_string("encoder", r.encoder);
    w.field_bool("record_cursor", r.record_cursor);
    w.field_string("capture_mode", r.capture_mode);
    w.field_bool("audio_game", r.audio_game);
    w.field_bool("audio_mic", r.audio_mic);
    w.field_bool("audio_chat", r.audio_chat);
    w.field_bool("audio_other", r.audio_other);
    w.field_bool("separate_tracks", r.separate_tracks);
    w.field_string("container", r.container);
    w.end_object();
}

void write_storage(Writer& w, const Storage& s) {
    w.begin_object();
    w.field_string("clips_dir", s.clips_dir);
    w.field_string("temp_dir", s.temp_dir);
    w.field_u64("max_gb", s.max_gb);
    w.field_bool("auto_cleanup", s.auto_cleanup);
    w.field_bool("protect_favorites", s.protect_favorites);
    // The key is written first, then the array as its value, one string per favorite.
    w.key("favorites");
    w.begin_array();
    for (const auto& path : s.favorites) w.value_string(path);
    w.end_array();
    w.end_object();
}

void write_hotkeys(Writer& w, const Hotkeys& h) {
    w.begin_object();
    w.field_string("save_clip", h.save_clip);
    w.field_string("toggle_recording", h.toggle_recording);
    w.field_string("toggle_mic", h.toggle_mic);
    w.field_string("toggle_buffer", h.toggle_buffer);
    w.end_object();
}

void write_general(Writer& w, const General& g) {
    w.begin_object();
    w.field_bool("autostart", g.autostart);
    w.field_bool("open_ui_on_autostart", g.open_ui_on_autostart);
    w.field_bool("close_to_tray", g.close_to_tray);
    w.field_bool("notifications", g.notifications);
    w.field_bool("sounds", g.sounds);
    w.end_object();
}

void write_games(Writer& w, const std::vector<GameEntry>& games) {
    w.begin_array();
    for (const auto& game : games) {
        w.begin_object();
        w.field_string("name", game.name);
        w.field_string("exe", game.exe);
        w.field_string("path", game.path);
        w.field_bool("capture_enabled", game.capture_enabled);
        // The hotkey goes through the optional writer; the decoder's optional_text reads a null
        // back as no hotkey.
        w.field_optional_string("hotkey", game.hotkey);
        w.field_bool("manual", game.manual);
        w.end_object();
    }
    w.end_array();
}

void write_channel(Writer& w, const Channel& c) {
    w.begin_object();
    w.field_f32("volume", c.volume);
    w.field_bool("muted", c.muted);
    w.end_object();
}

void write_routes(Writer& w, const Routes& routes) {
    w.begin_object();  // std::map visits its keys in ascending byte order
    for (const auto& [exe, channel] : routes) w.field_string(exe, channel);
    w.end_object();
}

void write_mixer(Writer& w, const Mixer& m) {
    w.begin_object();
    // Each channel key is followed by its nested object; the keys match kMixerFields so the mixer
    // reads back by name.
    w.key("master");
    write_channel(w, m.master);
    w.key("game");
    write_channel(w, m.game);
    w.key("chat");
    write_channel(w, m.chat);
    w.key("media");
    write_channel(w, m.media);
    w.key("aux");
    write_channel(w, m.aux);
    w.field_f32("chatmix", m.chatmix);
    w.key("routes");
    write_routes(w, m.routes);
    w.end_object();
}

// Both layouts run the same calls, so the file text and the page text differ only in layout.
std::string write_settings(Writer::Layout layout, const Settings& s) {
    Writer w(layout);
    w.begin_object();
    w.key("recording");
    write_recording(w, s.recording);
    w.key("storage");
    write_storage(w, s.storage);
    w.key("hotkeys");
    write_hotkeys(w, s.hotkeys);
    w.key("general");
    write_general(w, s.general);
    w.key("games");
    write_games(w, s.games);
    w.key("mixer");
    write_mixer(w, s.mixer);
    w.end_object();
    return w.take();
}

}  // namespace

std::string settings_to_pretty_json(const Settings& settings) {
    return write_settings(Writer::Layout::pretty, settings);
}

std::string settings_to_compact_json(const Settings& settings) {
    return write_settings(Writer::Layout::compact, settings);
}

// Only the recording object, compact, without the enclosing settings keys.
std::string recording_to_compact_json(const Recording& recording) {
    Writer w(Writer::Layout::compact);
    write_recording(w, recording);
    return w.take();
}

}  // namespace mv
