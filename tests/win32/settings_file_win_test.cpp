#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "platform/win32/utf16.h"
#include "settings/settings.h"
#include "settings/settings_encode.h"
#include "settings/settings_file.h"
#include "support/test_support.h"

namespace mv {
namespace {

std::wstring wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Another program holds settings.json open and lets others read and write it but not delete or
// replace it: the rename fails and the write copies the new text in place.
TEST(SettingsWriteWin, FileHeldWithoutDeleteSharingTakesTheCopyPath) {
    test::ScopedAppEnv env;
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
    test::write_text(settings_path(), "{}");

    HANDLE held = CreateFileW(wide(settings_path()).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_FALSE(platform::rename_replace(settings_path(), settings_path() + ".moved").ok());

    Settings s = default_settings();
    s.recording.fps = 144;
    auto written = write_settings_file(s);
    CloseHandle(held);

    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(test::read_text(settings_path()), settings_to_pretty_json(s));
    EXPECT_FALSE(platform::exists(settings_path() + ".tmp"));
    EXPECT_FALSE(platform::exists(settings_path() + ".bak"));
    EXPECT_FALSE(platform::exists(settings_path() + ".moved"));
}

// Another program holds settings.json open for reading and shares it for reading only: the rename
// fails, the copy to settings.json.bak can still read it, and the copy over it is refused. The write
// fails with the system's text, and nothing of the user's is lost: the old settings in settings.json
// and in settings.json.bak, the new ones in settings.json.tmp.
TEST(SettingsWriteWin, FileHeldWithReadSharingOnlyKeepsTheOldSettingsInTheBackup) {
    test::ScopedAppEnv env;
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
    Settings old_settings = default_settings();
    old_settings.recording.fps = 30;
    old_settings.hotkeys.save_clip = "Ctrl+F8";
    const std::string old_text = settings_to_pretty_json(old_settings);
    test::write_text(settings_path(), old_text);

    HANDLE held = CreateFileW(wide(settings_path()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    Settings s = default_settings();
    s.recording.fps = 144;
    auto written = write_settings_file(s);
    CloseHandle(held);

    ASSERT_FALSE(written.ok()) << "the copy over a file shared for reading only must fail";
    EXPECT_NE(written.error().find("(os error 32)"), std::string::npos) << written.error();  // sharing violation
    EXPECT_EQ(test::read_text(settings_path()), old_text);
    EXPECT_EQ(test::read_text(settings_path() + ".bak"), old_text);
    EXPECT_EQ(test::read_text(settings_path() + ".tmp"), settings_to_pretty_json(s));

    // The next write, with the file free again, replaces it and leaves no companion behind.
    ASSERT_TRUE(write_settings_file(s).ok());
    EXPECT_EQ(test::read_text(settings_path()), settings_to_pretty_json(s));
    EXPECT_FALSE(platform::exists(settings_path() + ".tmp"));
}

// The default clips folder is below the Videos folder Windows records for the user, which the user may have
// moved (a second disk, a synced folder), not below the profile variable's "Videos": here the variable points
// into the test's own folder and the Videos folder stays where the system keeps it.
TEST(SettingsDefaultsWin, ClipsGoBelowTheVideosKnownFolder) {
    test::ScopedAppEnv env;
    PWSTR known = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Videos, KF_FLAG_DONT_VERIFY, nullptr, &known)));
    const std::string videos = platform::win32::to_utf8(known);
    CoTaskMemFree(known);
    ASSERT_NE(videos, env.userprofile() + "\\Videos") << "the test needs the two apart";
    EXPECT_EQ(default_settings().storage.clips_dir, videos + "\\Mirevolt");
}

}  // namespace
}  // namespace mv
