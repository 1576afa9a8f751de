/*
 * Tests the file commands through CommandBench: toggle_favorite, check_folder, open_folder and
 * copy_file_to_clipboard. Before each test the FileCommands fixture writes a small clip under a
 * game subfolder of the bench's clips folder, and favorites() reads the favourites list from
 * memory. The tests check how favourites are added, removed and saved, that a settings file past a
 * megabyte loads back whole while oversized settings are refused, that paths outside the clips
 * folder are refused, and the full-path and disk errors of the folder commands.
 */
#include <gtest/gtest.h>

#include "json/write.h"
#include "platform/fs.h"
#include "settings/settings_file.h"
#include "support/command_support.h"

namespace mv {
namespace {

using test::path_args;

class FileCommands : public testing::Test {
protected:
    test::CommandBench bench;
    // Declared after bench, so bench is constructed first and clips_dir() is ready when clip is
    // initialised.
    std::string clip = platform::path_join(platform::path_join(bench.clips_dir(), "Jogo"), "a.mp4");
    void SetUp() override {
        // The game subfolder must exist before the clip file can be written into it.
        platform::create_dirs(platform::path_parent(clip));
        test::write_text(clip, "clip");
    }
    // Reads the in-memory settings; compare with load_settings() to see what reached the disk.
    std::vector<std::string> favorites() { return bench.state().settings.copy().storage.favorites; }
};

TEST_F(FileCommands, ToggleFavoriteAppendsAsSentAndRemovesTheFirstMatchIgnoringAsciiCase) {
    std::string upper = clip;
    // ASCII-only upper-casing of the clip's path, used to test the case-insensitive match.
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    auto seen = bench.call("toggle_favorite", path_args(clip));
    EXPECT_EQ(seen.text, "true");
    EXPECT_EQ(favorites(), std::vector<std::string>{clip});
    // The first toggle is saved, and the file read back matches memory.
    EXPECT_EQ(load_settings().storage.favorites, favorites());

    // The list is set directly to "x", the upper-cased path and the exact path, in that order.
    bench.state().settings.with([&](Settings& s) { s.storage.favorites = {"x", upper, clip}; });
    // Removes the first ASCII-case-insensitive match, which is the upper-cased copy at index 1.
    // That leaves "x" and the exact path, and the answer "false" reports the clip is no longer a
    // favourite.
    EXPECT_EQ(bench.call("toggle_favorite", path_args(clip)).text, "false");
    EXPECT_EQ(favorites(), (std::vector<std::string>{"x", clip}));
    // The second toggle finds and removes the exact path, leaving only "x".
    EXPECT_EQ(bench.call("toggle_favorite", path_args(clip)).text, "false");
    EXPECT_EQ(favorites(), std::vector<std::string>{"x"});
    EXPECT_TRUE(bench.events().empty());
}

// A library with more favourites than the settings file once held: each toggle is saved, and a
// restart reads every favourite and every other setting back.
TEST_F(FileCommands, FavouritesPastAMegabyteSurviveARestart) {
    std::vector<std::string> many;
    // Eleven thousand full paths in the clips folder, enough to push the settings file past one
    // megabyte.
    for (int i = 0; i < 11000; ++i) {
        many.push_back(bench.in_clips({"Counter-Strike 2", "Counter-Strike 2_2025-03-01_" + std::to_string(i) + ".mp4"}));
    }
    bench.state().settings.with([&](Settings& s) {
        s.storage.favorites = many;
        // Other settings are changed too, to show that a restart restores everything, not just the
        // favourites.
        s.storage.max_gb = 80;
        s.hotkeys.save_clip = "F7";
    });
    // Adding the fixture's clip makes 11001 favourites and triggers the save.
    EXPECT_EQ(bench.call("toggle_favorite", path_args(clip)).text, "true");
    ASSERT_GT(platform::file_size(settings_path()).value_or(0), 1024u * 1024u);
    EXPECT_EQ(load_settings(), bench.state().settings.copy());
    EXPECT_EQ(load_settings().storage.favorites.size(), 11001u);

    // Settings that would pass what the load reads back are refused whole: nothing changes.
    const std::string absurd(kSettingsFileLimit, 'x');
    // With the clip already listed, the toggle would remove it; without it, the toggle would add
    // it. Both must be refused.
    for (const bool favourite : {true, false}) {
        bench.state().settings.with([&](Settings& s) {
            s.storage.favorites = {absurd};
            if (favourite) s.storage.favorites.push_back(clip);
        });
        auto seen = bench.call("toggle_favorite", path_args(clip));
        EXPECT_FALSE(seen.ok);
        EXPECT_EQ(seen.text, std::string("Não foi possível salvar o favorito: ") + kSettingsTooLarge);
        // Memory is unchanged: 2 entries when the clip was listed, 1 when it was not.
        EXPECT_EQ(favorites().size(), favourite ? 2u : 1u);
        // The file on disk still holds the earlier 11001 favourites.
        EXPECT_EQ(load_settings().storage.favorites.size(), 11001u);
    }
}

TEST_F(FileCommands, ToggleFavoriteOutsideTheFolderChangesNothing) {
    const std::string outside = bench.env().dir().file("fora.mp4");
    test::write_text(outside, "x");
    // A file outside the clips folder, a folder inside it that is no clip, and a missing file
    // inside it are all refused with the same text.
    for (const std::string& path : {outside, platform::path_parent(clip), clip + ".nada"}) {
        auto seen = bench.call("toggle_favorite", path_args(path));
        EXPECT_FALSE(seen.ok);
        EXPECT_EQ(seen.text, "Clipe não encontrado na pasta de clipes.");
    }
    EXPECT_TRUE(favorites().empty());
    // A refused toggle writes no settings file at all.
    EXPECT_FALSE(platform::exists(settings_path()));
}

TEST_F(FileCommands, CheckFolderCreatesTestsAndAnswersTheFreeSpace) {
    const std::string folder = platform::path_join(bench.env().dir().file("Nova"), "Sub");
    // Leading spaces, a tab and trailing non-breaking and plain spaces are trimmed before the path
    // is used.
    auto seen = bench.call("check_folder", path_args(" \t" + folder + "\u00a0 "));
    ASSERT_TRUE(seen.ok) << seen.text;
    EXPECT_TRUE(platform::is_dir(folder));
    // The probe file written to test the folder is removed afterwards.
    EXPECT_FALSE(platform::exists(platform::path_join(folder, ".mirevolt-write-test")));
    // The answer is the free space as a number, which must parse and be positive.
    EXPECT_GT(std::stod(seen.text), 0.0);
}

TEST_F(FileCommands, CheckFolderRefusals) {
    const std::string file = bench.env().dir().file("arquivo");
    test::write_text(file, "x");
    // A bare name, a rooted path without a drive, a drive-relative path, a leading comma and the
    // empty string all count as not full paths.
    for (const char* relative : {"Clipes", "\\Clipes", "D:Clipes", ",Clipes", ""}) {
        auto seen = bench.call("check_folder", path_args(relative));
        EXPECT_EQ(seen.text, "Use um caminho completo, ex.: D:\\Clipes") << relative;
    }
    // Nothing may have been created relative to the working directory.
    EXPECT_FALSE(platform::exists("Clipes"));
    // A folder cannot be created inside a regular file, so the disk refuses and the system's error
    // is passed on.
    auto seen = bench.call("check_folder", path_args(platform::path_join(file, "dentro")));
    EXPECT_FALSE(seen.ok);
    EXPECT_TRUE(seen.text.starts_with("Não foi possível criar a pasta: ")) << seen.text;
    EXPECT_TRUE(seen.text.ends_with(")")) << seen.text;  // the system's "(os error N)"
}

TEST_F(FileCommands, OpenFolderRefusesWhatIsNoFullPathBeforeTouchingTheDisk) {
    // Every text here is refused by its form alone, before any disk access.
    for (const char* text : {"Clipes", ",Clipes", " /x", "", ".", "C:x"}) {
        auto seen = bench.call("open_folder", path_args(text));
        EXPECT_FALSE(seen.ok) << text;
        EXPECT_EQ(seen.text, "Use um caminho completo, ex.: D:\\Clipes") << text;
    }
    const std::string file = bench.env().dir().file("arquivo");
    test::write_text(file, "x");
    // A full path that is a file, not a folder, passes the form check and fails at the system,
    // whose error code is quoted.
    auto seen = bench.call("open_folder", path_args(file));
    EXPECT_FALSE(seen.ok);
    EXPECT_TRUE(seen.text.find("(os error ") != std::string::npos) << seen.text;
}

TEST_F(FileCommands, CopyToClipboardRefusesPathsOutsideTheFolder) {
    auto seen = bench.call("copy_file_to_clipboard", path_args(bench.env().dir().file("fora.mp4")));
    EXPECT_EQ(seen.text, "Clipe não encontrado na pasta de clipes.");
}

}  // namespace
}  // namespace mv
