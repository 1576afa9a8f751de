#include "settings/settings.h"

#include "log.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/known_folders.h"

namespace mv {

Recording default_recording() { return Recording{}; }

Storage default_storage() {
    Storage s;
    s.temp_dir = platform::path_join(app_data_dir(), "buffer");
    // The Videos folder where the user keeps it (moved to a second disk or a synced folder too); the same
    // place as below when nothing was moved.
    if (const auto videos = platform::videos_folder()) {
        s.clips_dir = platform::path_join(*videos, "Mirevolt");
        return s;
    }
    // Windows: plain concatenation; with the fallback "C:\" this gives "C:\\Videos\Mirevolt", which
    // Windows reads as one separator. Linux: the system's own separator.
    auto home = platform::get_env("USERPROFILE");
    std::string base = home.state == platform::EnvState::present ? home.value : std::string("C:\\");
    s.clips_dir = platform::kPathSep == '\\' ? base + "\\Videos\\Mirevolt"
                                             : platform::path_join(platform::path_join(base, "Videos"), "Mirevolt");
    return s;
}

Hotkeys default_hotkeys() { return Hotkeys{}; }

General default_general() { return General{}; }

Mixer default_mixer() {
    Mixer m;
    static constexpr std::pair<const char*, const char*> kRoutes[] = {
        {"discord.exe", "chat"},   {"teamspeak.exe", "chat"}, {"ts3client_win64.exe", "chat"},
        {"slack.exe", "chat"},     {"ms-teams.exe", "chat"},  {"zoom.exe", "chat"},
        {"spotify.exe", "media"},  {"chrome.exe", "media"},   {"msedge.exe", "media"},
        {"firefox.exe", "media"},  {"brave.exe", "media"},    {"opera.exe", "media"},
        {"vlc.exe", "media"},
    };
    for (const auto& [exe, channel] : kRoutes) m.routes[exe] = channel;
    return m;
}

Settings default_settings() {
    Settings s;
    s.recording = default_recording();
    s.storage = default_storage();
    s.hotkeys = default_hotkeys();
    s.general = default_general();
    s.mixer = default_mixer();
    return s;
}

}  // namespace mv
