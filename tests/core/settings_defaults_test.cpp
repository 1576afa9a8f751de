/*
 * Checks the values default_settings() and default_mixer() hand out and where the default folders
 * come from. Each test pins the environment with scoped helpers, then compares fields, the route
 * table or a folder string. The clips folder is taken from the system's recorded Videos folder
 * when one is set, and otherwise from the home folder's text followed by Videos and Mirevolt, read
 * afresh on each call.
 */
#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fs.h"
#include "settings/settings.h"
#include "settings/settings_decode.h"
#include "settings/settings_encode.h"
#include "support/test_support.h"

namespace mv {
namespace {

// Windows joins the home folder's text with backslashes as it stands; Linux with its own separator.
std::string clips_under(const std::string& base) {
    // Plain concatenation: the base is not trimmed, so a base that already ends in a separator
    // gets a second one.
    if (platform::kPathSep == '\\') return base + "\\Videos\\Mirevolt";
    return base + "/Videos/Mirevolt";
}

TEST(SettingsDefaults, EveryGroupHoldsItsDefaults) {
    test::ScopedAppEnv env;
    // With no recorded Videos folder the clips folder must come from the profile text that
    // env.userprofile() reports.
    test::ScopedVideosFolder no_recorded_videos(std::nullopt);
    const Settings s = default_settings();

    const Recording& r = s.recording;
    EXPECT_EQ(r.clip_seconds, 60u);
    EXPECT_EQ(r.quality, "high");
    EXPECT_EQ(r.resolution, "1080p");
    EXPECT_EQ(r.fps, 60u);
    EXPECT_EQ(r.codec, "h264");
    EXPECT_TRUE(r.bitrate_auto);
    EXPECT_EQ(r.bitrate_kbps, 20000u);
    EXPECT_EQ(r.encoder, "auto");
    EXPECT_FALSE(r.record_cursor);
    EXPECT_EQ(r.capture_mode, "game");
    EXPECT_TRUE(r.audio_game);
    EXPECT_TRUE(r.audio_mic);
    EXPECT_TRUE(r.audio_chat);
    EXPECT_FALSE(r.audio_other);
    EXPECT_TRUE(r.separate_tracks);
    EXPECT_EQ(r.container, "mp4");

    EXPECT_EQ(s.storage.clips_dir, clips_under(env.userprofile()));
    EXPECT_EQ(s.storage.temp_dir,
              platform::path_join(platform::path_join(env.localappdata(), "Mirevolt"), "buffer"));
    EXPECT_EQ(s.storage.max_gb, 50u);
    EXPECT_FALSE(s.storage.auto_cleanup);
    EXPECT_TRUE(s.storage.protect_favorites);
    EXPECT_TRUE(s.storage.favorites.empty());

    EXPECT_EQ(s.hotkeys.save_clip, "F8");
    EXPECT_EQ(s.hotkeys.toggle_recording, "F9");
    EXPECT_EQ(s.hotkeys.toggle_mic, "F10");
    EXPECT_EQ(s.hotkeys.toggle_buffer, "F11");

    EXPECT_FALSE(s.general.autostart);
    EXPECT_FALSE(s.general.open_ui_on_autostart);
    EXPECT_TRUE(s.general.close_to_tray);
    EXPECT_TRUE(s.general.notifications);
    EXPECT_TRUE(s.general.sounds);

    EXPECT_TRUE(s.games.empty());

    // All five channels start at full volume and unmuted; chatmix starts at zero.
    for (const Channel* c : {&s.mixer.master, &s.mixer.game, &s.mixer.chat, &s.mixer.media, &s.mixer.aux}) {
        EXPECT_EQ(c->volume, 1.0f);
        EXPECT_FALSE(c->muted);
    }
    EXPECT_EQ(s.mixer.chatmix, 0.0f);
}

TEST(SettingsDefaults, RoutesAreTheThirteenPairsInByteOrder) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"brave.exe", "media"},    {"chrome.exe", "media"}, {"discord.exe", "chat"},
        {"firefox.exe", "media"},  {"ms-teams.exe", "chat"}, {"msedge.exe", "media"},
        {"opera.exe", "media"},    {"slack.exe", "chat"},   {"spotify.exe", "media"},
        {"teamspeak.exe", "chat"}, {"ts3client_win64.exe", "chat"}, {"vlc.exe", "media"},
        {"zoom.exe", "chat"},
    };
    const Mixer m = default_mixer();
    // Copying the map into a vector compares order as well as content, proving the map iterates
    // its keys in byte order.
    const std::vector<std::pair<std::string, std::string>> actual(m.routes.begin(), m.routes.end());
    EXPECT_EQ(actual, expected);
}

TEST(SettingsDefaults, RouteKeysDifferingOnlyInCaseSurviveTheFileRoundTrip) {
    Settings s = default_settings();
    s.mixer.routes["Zoom.exe"] = "game";
    const std::string text = settings_to_pretty_json(s);
    // 'Z' sorts before every lower-case letter in byte order, so "Zoom.exe" is written ahead of
    // "brave.exe"; case-sensitive keys let Zoom.exe and zoom.exe come back with their own targets.
    EXPECT_LT(text.find("\"Zoom.exe\""), text.find("\"brave.exe\"")) << "upper case sorts first";
    auto back = settings_from_text(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->mixer.routes, s.mixer.routes);
    EXPECT_EQ(back->mixer.routes.at("Zoom.exe"), "game");
    EXPECT_EQ(back->mixer.routes.at("zoom.exe"), "chat");
}

struct FolderCase {
    const char* name;
    std::optional<std::string> userprofile;  // nullopt: variable removed
    // When set, the variable is present but not readable as Unicode; the expected folders show it
    // treated the same as a removed variable.
    bool userprofile_not_unicode;
    std::string expected_clips_dir;
};

// Where the system records the user's Videos folder (Windows, also when moved to another disk) the clips go
// there, whatever the profile variable says; elsewhere the home folder's text is followed by Videos.
TEST(SettingsDefaults, ClipsFolderIsTheRecordedVideosFolderElseTheHomeFolderTextFollowedByVideos) {
    const bool windows = platform::kPathSep == '\\';
    const FolderCase cases[] = {
        {"set", std::string("C:\\Users\\Jo\xc3\xa3o"), false, clips_under("C:\\Users\\Jo\xc3\xa3o")},
        {"missing", std::nullopt, false, windows ? "C:\\\\Videos\\Mirevolt" : "C:\\/Videos/Mirevolt"},
        {"not unicode", std::nullopt, true, windows ? "C:\\\\Videos\\Mirevolt" : "C:\\/Videos/Mirevolt"},
        {"empty", std::string(), false, windows ? "\\Videos\\Mirevolt" : "Videos/Mirevolt"},
        {"linux home", std::string("/home/jo\xc3\xa3o"), false,
         windows ? "/home/jo\xc3\xa3o\\Videos\\Mirevolt" : "/home/jo\xc3\xa3o/Videos/Mirevolt"},
    };
    test::ScopedNoHome no_home;
    const std::string moved = windows ? "D:\\V\xC3\xAD" "deos" : "/mnt/dados/V\xC3\xAD" "deos";
    for (const auto& c : cases) {
        test::ScopedEnv env("USERPROFILE", c.userprofile);
        if (c.userprofile_not_unicode) platform::set_env_not_unicode("USERPROFILE");
        {
            // The inner block ends this override before the recorded folder is set, so each case
            // checks both sources under the same USERPROFILE.
            test::ScopedVideosFolder none(std::nullopt);
            EXPECT_EQ(default_storage().clips_dir, c.expected_clips_dir) << c.name;
        }
        // A recorded Videos folder wins in every case, whatever USERPROFILE holds or lacks.
        test::ScopedVideosFolder recorded(moved);
        EXPECT_EQ(default_storage().clips_dir, platform::path_join(moved, "Mirevolt")) << c.name;
    }
}

TEST(SettingsDefaults, BufferFolderFallsBackToARelativeFolder) {
    test::ScopedNoHome no_home;
    test::ScopedEnv env("LOCALAPPDATA", std::nullopt);
    // With LOCALAPPDATA removed the buffer folder is built under ".".
    EXPECT_EQ(default_storage().temp_dir, platform::path_join(platform::path_join(".", "Mirevolt"), "buffer"));
}

TEST(SettingsDefaults, EachCallReadsTheEnvironmentAgain) {
    test::ScopedVideosFolder no_recorded_videos(std::nullopt);
    // Two overrides in a row prove default_settings() reads USERPROFILE on each call instead of
    // keeping a first value.
    test::ScopedEnv first("USERPROFILE", std::string("A"));
    EXPECT_EQ(default_settings().storage.clips_dir, clips_under("A"));
    test::ScopedEnv second("USERPROFILE", std::string("B"));
    EXPECT_EQ(default_settings().storage.clips_dir, clips_under("B"));
}

}  // namespace
}  // namespace mv
