/*
 * Holds the user's configuration as plain value structs gathered under Settings. Each defaulted
 * operator== compares member by member, so two Settings are equal only when every field, game
 * entry and route matches. The default_* functions build the starting values, and default_storage
 * and default_mixer fill fields that the member initialisers leave empty. The clone functions
 * return copies by value, and every member owns its data.
 */
#pragma once
// The user's whole configuration: six groups, their defaults, and deep copies.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mv {

// The initialisers here are the whole default, since default_recording returns a plain
// Recording{}.
struct Recording {
    std::uint32_t clip_seconds = 60;
    std::string quality = "high";
    std::string resolution = "1080p";
    std::uint32_t fps = 60;
    std::string codec = "h264";
    bool bitrate_auto = true;
    std::uint32_t bitrate_kbps = 20000;
    std::string encoder = "auto";
    bool record_cursor = false;
    std::string capture_mode = "game";
    bool audio_game = true;
    bool audio_mic = true;
    bool audio_chat = true;
    bool audio_other = false;
    bool separate_tracks = true;
    std::string container = "mp4";

    bool operator==(const Recording&) const = default;
};

// clips_dir and temp_dir start empty, and only default_storage fills them from the Videos folder
// and the app data folder.
struct Storage {
    std::string clips_dir;
    std::string temp_dir;
    std::uint32_t max_gb = 50;
    bool auto_cleanup = false;
    bool protect_favorites = true;
    std::vector<std::string> favorites;

    bool operator==(const Storage&) const = default;
};

struct Hotkeys {
    std::string save_clip = "F8";
    std::string toggle_recording = "F9";
    std::string toggle_mic = "F10";
    std::string toggle_buffer = "F11";

    bool operator==(const Hotkeys&) const = default;
};

struct General {
    bool autostart = false;
    bool open_ui_on_autostart = false;
    bool close_to_tray = true;
    bool notifications = true;
    bool sounds = true;

    bool operator==(const General&) const = default;
};

// No default function builds games, so default_settings leaves that list empty.
struct GameEntry {
    std::string name;
    std::string exe;
    std::string path;
    bool capture_enabled = true;
    std::optional<std::string> hotkey;
    bool manual = false;

    bool operator==(const GameEntry&) const = default;
};

struct Channel {
    float volume = 1.0f;
    bool muted = false;

    bool operator==(const Channel&) const = default;
};

// Executable name to channel name, always kept in ascending byte order of the key.
using Routes = std::map<std::string, std::string>;

// routes starts empty, and default_mixer adds thirteen executables: six to "chat" and seven to
// "media".
struct Mixer {
    Channel master;
    Channel game;
    Channel chat;
    Channel media;
    Channel aux;
    float chatmix = 0.0f;
    Routes routes;

    bool operator==(const Mixer&) const = default;
};

struct Settings {
    Recording recording;
    Storage storage;
    Hotkeys hotkeys;
    General general;
    std::vector<GameEntry> games;
    Mixer mixer;

    // games is compared in order, so the same entries in another order are unequal.
    bool operator==(const Settings&) const = default;
};

// Defaults, built afresh at each call (the folders read the environment every time).
Recording default_recording();
Storage default_storage();
Hotkeys default_hotkeys();
General default_general();
Mixer default_mixer();
Settings default_settings();

// Deep copies for taking settings out of the shared state.
inline Settings clone_settings(const Settings& s) { return s; }
inline Recording clone_recording(const Recording& r) { return r; }
inline GameEntry clone_game_entry(const GameEntry& g) { return g; }

}  // namespace mv
