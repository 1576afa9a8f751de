#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "settings/settings.h"
#include "settings/settings_decode.h"
#include "settings/settings_encode.h"
#include "settings/settings_file.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

fs::path to_path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Something in place of a file that exists but cannot be read or replaced: a folder with a file in it.
void make_folder(const std::string& path) {
    ASSERT_TRUE(platform::create_dirs(path));
    test::write_text(platform::path_join(path, "inside"), "x");
}

void remove_all(const std::string& path) {
    std::error_code ec;
    fs::remove_all(to_path(path), ec);
}

std::string companion(const char* extension) { return settings_path() + extension; }

// The log's messages without their time stamps.
std::vector<std::string> logged() {
    std::vector<std::string> lines;
    const std::string text = test::read_text(log_path());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        const std::size_t close = line.find("] ");
        lines.push_back(close == std::string::npos ? line : line.substr(close + 2));
        pos = end + 1;
    }
    return lines;
}

// A file in the folder: missing, these bytes, or a folder (present but unreadable).
struct Fixture {
    enum class Kind { missing, bytes, folder } kind = Kind::missing;
    std::string bytes;

    void place(const std::string& path) const {
        if (kind == Kind::bytes) test::write_text(path, bytes);
        if (kind == Kind::folder) make_folder(path);
    }
};
const Fixture kMissing{};
Fixture bytes(std::string b) { return Fixture{Fixture::Kind::bytes, std::move(b)}; }
const Fixture kFolder{Fixture::Kind::folder, {}};

const char* const kMainDoc = R"({"recording": {"fps": 30}})";
const char* const kBakDoc = R"({"hotkeys": {"save_clip": "F7"}})";
const char* const kDamaged = R"({"recording": {"fps": 30})";

enum class From { defaults, main, bak };

Settings expected_settings(From from) {
    Settings s = default_settings();
    if (from == From::main) s.recording.fps = 30;
    if (from == From::bak) s.hotkeys.save_clip = "F7";
    return s;
}

struct LoadCase {
    const char* name;
    Fixture main;
    Fixture bak;
    From from;
    std::vector<std::string> log;
    bool quarantined;  // settings.json.corrupt holds a copy of settings.json
};

TEST(SettingsLoad, FileThenBackupThenDefaults) {
    const std::string kInvalidUtf8 = "{\n  \"recording\": {\"quality\": \"\xc3\x28\"}\n}";
    const LoadCase cases[] = {
        {"nothing there", kMissing, kMissing, From::defaults, {}, false},
        {"good file", bytes(kMainDoc), bytes(kBakDoc), From::main, {}, false},
        {"empty file",
         bytes(""),
         kMissing,
         From::defaults,
         {"settings corrompido (EOF while parsing a value at line 1 column 0); usando padrões"},
         true},
        {"byte-order mark",
         bytes(std::string("\xEF\xBB\xBF") + kMainDoc),
         kMissing,
         From::defaults,
         {"settings corrompido (expected value at line 1 column 1); usando padrões"},
         true},
        {"not valid UTF-8",
         bytes(kInvalidUtf8),
         kMissing,
         From::defaults,
         {"settings corrompido (invalid utf-8 at line 2 column 30); usando padrões"},
         true},
        {"not valid UTF-8, good backup",
         bytes(kInvalidUtf8),
         bytes(kBakDoc),
         From::bak,
         {"settings corrompido (invalid utf-8 at line 2 column 30); usando o backup"},
         true},
        {"damaged",
         bytes(kDamaged),
         kMissing,
         From::defaults,
         {"settings corrompido (EOF while parsing an object at line 1 column 25); usando padrões"},
         true},
        {"null document",
         bytes("null"),
         kMissing,
         From::defaults,
         {"settings corrompido (invalid type: null, expected struct Settings at line 1 column 4); usando padrões"},
         true},
        {"backup only", kMissing, bytes(kBakDoc), From::bak, {}, false},
        {"damaged, good backup",
         bytes(kDamaged),
         bytes(kBakDoc),
         From::bak,
         {"settings corrompido (EOF while parsing an object at line 1 column 25); usando o backup"},
         true},
        {"damaged file and backup",
         bytes(kDamaged),
         bytes("[1,"),
         From::defaults,
         {"settings corrompido (EOF while parsing an object at line 1 column 25); usando padrões"},
         true},
        {"game entry without a path",
         bytes(R"({"recording": {"fps": 30}, "games": [{"name": "A", "exe": "a.exe", "capture_enabled": true}]})"),
         bytes(kBakDoc),
         From::bak,
         {"settings corrompido (missing field `path` at line 1 column 91); usando o backup"},
         true},
        {"missing, damaged backup", kMissing, bytes("[1,"), From::defaults, {}, false},
        {"missing, folder for a backup", kMissing, kFolder, From::defaults, {}, false},
        {"damaged, folder for a backup",
         bytes(kDamaged),
         kFolder,
         From::defaults,
         {"settings corrompido (EOF while parsing an object at line 1 column 25); usando padrões"},
         true},
        {"missing, backup not UTF-8", kMissing, bytes("{\"x\": \"\xff\"}"), From::defaults, {}, false},
        {"empty object", bytes("{}"), kMissing, From::defaults, {}, false},
        {"empty array", bytes("[]"), kMissing, From::defaults, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedAppEnv env;
        const std::string folder = platform::path_parent(settings_path());
        if (c.main.kind != Fixture::Kind::missing || c.bak.kind != Fixture::Kind::missing) {
            ASSERT_TRUE(platform::create_dirs(folder));
        }
        c.main.place(settings_path());
        c.bak.place(companion(".bak"));

        EXPECT_EQ(load_settings(), expected_settings(c.from));
        EXPECT_EQ(logged(), c.log);

        // The load writes nothing but the quarantine copy.
        EXPECT_EQ(platform::exists(settings_path()), c.main.kind != Fixture::Kind::missing);
        if (c.main.kind == Fixture::Kind::bytes) {
            EXPECT_EQ(test::read_text(settings_path()), c.main.bytes);
        }
        if (c.bak.kind == Fixture::Kind::bytes) {
            EXPECT_EQ(test::read_text(companion(".bak")), c.bak.bytes);
        }
        EXPECT_EQ(platform::exists(companion(".bak")), c.bak.kind != Fixture::Kind::missing);
        EXPECT_FALSE(platform::exists(companion(".tmp")));
        ASSERT_EQ(platform::is_file(companion(".corrupt")), c.quarantined);
        if (c.quarantined) {
            EXPECT_EQ(test::read_text(companion(".corrupt")), c.main.bytes);
        }
        if (c.main.kind == Fixture::Kind::missing && c.bak.kind == Fixture::Kind::missing) {
            EXPECT_FALSE(platform::exists(folder));
        }
    }
}

TEST(SettingsLoad, QuarantineReplacesAnOlderCopy) {
    test::ScopedAppEnv env;
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
    test::write_text(companion(".corrupt"), "an older, longer damaged copy");
    test::write_text(settings_path(), "{");
    EXPECT_EQ(load_settings(), default_settings());
    EXPECT_EQ(test::read_text(companion(".corrupt")), "{");
}

// A settings.json that exists but cannot be read is logged with its cause, and the program's
// first write keeps it as settings.json.bak instead of overwriting the user's only copy.
TEST(SettingsLoad, UnreadableFileIsKeptAsBackupByTheFirstWrite) {
    test::ScopedAppEnv env;
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
    make_folder(settings_path());
    test::write_text(companion(".bak"), kBakDoc);

    EXPECT_EQ(load_settings(), expected_settings(From::bak));
    const auto log = logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("settings ilegível (")) << log[0];
    EXPECT_NE(log[0].find(" (os error "), std::string::npos) << log[0];
    EXPECT_TRUE(log[0].ends_with("); usando o backup")) << log[0];
    EXPECT_FALSE(platform::exists(companion(".corrupt")));

    Settings changed = expected_settings(From::bak);
    changed.recording.fps = 144;

    // Readable again (the other program let go): copied aside once, then replaced.
    remove_all(settings_path());
    test::write_text(settings_path(), kMainDoc);
    auto written = write_settings_file(changed);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(test::read_text(settings_path()), settings_to_pretty_json(changed));
    EXPECT_EQ(test::read_text(companion(".bak")), kMainDoc);

    test::write_text(settings_path(), "written by the program, no copy needed");
    ASSERT_TRUE(write_settings_file(changed).ok());
    EXPECT_EQ(test::read_text(companion(".bak")), kMainDoc);
}

TEST(SettingsLoad, UnreadableFileWithoutBackupGivesDefaults) {
    test::ScopedAppEnv env;
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
    make_folder(settings_path());

    EXPECT_EQ(load_settings(), default_settings());
    const auto log = logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("settings ilegível (")) << log[0];
    EXPECT_TRUE(log[0].ends_with("); usando padrões")) << log[0];
}

// A damaged file that could not be copied to settings.json.corrupt is logged, and the first write
// makes that copy before it replaces the file.
TEST(SettingsLoad, FailedQuarantineIsLoggedAndMadeBeforeTheFirstWrite) {
    test::ScopedAppEnv env;
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
    test::write_text(settings_path(), kDamaged);
    make_folder(companion(".corrupt"));

    EXPECT_EQ(load_settings(), default_settings());
    const auto log = logged();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "settings corrompido (EOF while parsing an object at line 1 column 25); usando padrões");
    EXPECT_TRUE(log[1].starts_with("cópia para settings.json.corrupt falhou (")) << log[1];
    EXPECT_NE(log[1].find(" (os error "), std::string::npos) << log[1];

    const Settings changed = expected_settings(From::main);
    EXPECT_FALSE(write_settings_file(changed).ok());
    EXPECT_EQ(test::read_text(settings_path()), kDamaged);

    remove_all(companion(".corrupt"));
    auto written = write_settings_file(changed);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(test::read_text(companion(".corrupt")), kDamaged);
    EXPECT_EQ(test::read_text(settings_path()), settings_to_pretty_json(changed));
}

TEST(SettingsPath, AppDataFolderOrTheWorkingFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> appdata;
        bool not_unicode;
        std::string base;
    };
    const Case cases[] = {
        {"set", std::string("C:\\Users\\Jo\xc3\xa3o\\AppData\\Roaming"), false,
         "C:\\Users\\Jo\xc3\xa3o\\AppData\\Roaming"},
        {"missing", std::nullopt, false, "."},
        {"not unicode", std::nullopt, true, "."},
        {"empty", std::string(), false, ""},
    };
    test::ScopedNoHome no_home;
    for (const auto& c : cases) {
        test::ScopedEnv env("APPDATA", c.appdata);
        if (c.not_unicode) platform::set_env_not_unicode("APPDATA");
        const std::string folder = c.base.empty() ? "Mirevolt" : platform::path_join(c.base, "Mirevolt");
        EXPECT_EQ(settings_path(), platform::path_join(folder, "settings.json")) << c.name;
    }
}

TEST(SettingsWrite, CreatesTheFolderAndReplacesTheFile) {
    test::ScopedAppEnv env;
    Settings s = default_settings();
    s.games.push_back(GameEntry{"Jogo", "jogo.exe", "C:\\Jogos\\jogo.exe", true, std::nullopt, false});

    ASSERT_TRUE(write_settings_file(default_settings()).ok());
    EXPECT_EQ(settings_path(), platform::path_join(platform::path_join(env.appdata(), "Mirevolt"), "settings.json"));
    EXPECT_EQ(test::read_text(settings_path()), settings_to_pretty_json(default_settings()));

    // A longer leftover from an interrupted write is truncated, not written over in place.
    test::write_text(companion(".tmp"), std::string(20000, ' ') + "leftover");
    auto written = write_settings_file(s);
    ASSERT_TRUE(written.ok()) << written.error();
    const std::string text = test::read_text(settings_path());
    EXPECT_EQ(text, settings_to_pretty_json(s));
    EXPECT_FALSE(platform::exists(companion(".tmp")));
    EXPECT_FALSE(platform::exists(companion(".bak")));

    auto decoded = settings_from_text(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, s);
}

TEST(SettingsWrite, FolderThatCannotBeCreatedGivesTheSystemError) {
    test::TempDir dir;
    const std::string blocker = dir.file("not-a-folder");
    test::write_text(blocker, "x");
    test::ScopedEnv appdata("APPDATA", blocker);

    auto written = write_settings_file(default_settings());
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find(" (os error "), std::string::npos) << written.error();
    EXPECT_TRUE(written.error().ends_with(")")) << written.error();
    EXPECT_EQ(test::read_text(blocker), "x");
}

// The names in the settings folder, sorted.
std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(to_path(platform::path_parent(settings_path())))) {
        const std::u8string name = entry.path().filename().u8string();
        names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A folder in settings.json's place is no file of ours to replace or copy: the write moves it aside
// whole, under a name of its own, and writes the settings. settings.json.bak stays as it was, whether
// the load saw the folder first (and asked for a copy aside) or not.
TEST(SettingsWrite, AFolderInTheFilesPlaceIsMovedAsideAndTheSaveGoesOn) {
    for (const bool loaded_first : {false, true}) {
        test::ScopedAppEnv env;
        ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
        make_folder(settings_path());
        test::write_text(companion(".bak"), kBakDoc);
        if (loaded_first) {
            ASSERT_EQ(load_settings(), expected_settings(From::bak));
        }

        const Settings changed = expected_settings(From::main);
        auto written = write_settings_file(changed);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(test::read_text(settings_path()), settings_to_pretty_json(changed)) << loaded_first;
        EXPECT_EQ(test::read_text(platform::path_join(companion(".corrupt.1"), "inside")), "x") << loaded_first;
        EXPECT_EQ(test::read_text(companion(".bak")), kBakDoc) << loaded_first;
        EXPECT_TRUE(test::log_has("] settings.json não era um arquivo; movido para settings.json.corrupt.1\n"))
            << loaded_first;

        // Another one later takes the next free name; the next save needs no move.
        remove_all(settings_path());
        make_folder(settings_path());
        ASSERT_TRUE(write_settings_file(changed).ok()) << loaded_first;
        EXPECT_TRUE(platform::is_dir(companion(".corrupt.2"))) << loaded_first;
        EXPECT_TRUE(platform::is_file(settings_path())) << loaded_first;
        const auto before = folder_names();
        ASSERT_TRUE(write_settings_file(expected_settings(From::defaults)).ok()) << loaded_first;
        EXPECT_EQ(folder_names(), before) << loaded_first;
        EXPECT_EQ(test::read_text(settings_path()), settings_to_pretty_json(expected_settings(From::defaults)));
    }
}

// A save that fails returns its error and leaves nothing new behind (no .tmp of its own, no empty
// .bak), also when the load left a copy aside for it to make first.
TEST(SettingsWrite, FailedSavesReturnTheirErrorAndLeaveNothingBehind) {
    for (const bool loaded_first : {false, true}) {
        test::ScopedAppEnv env;
        ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
        test::write_text(settings_path(), loaded_first ? kDamaged : kMainDoc);
        if (loaded_first) {
            // The load's own copy fails, so the first write owes it, and its copy has nowhere to go: the
            // copy made under the temporary name must go again.
            make_folder(companion(".corrupt"));
            ASSERT_EQ(load_settings(), default_settings());
        } else {
            // A folder at the temporary file's name with every name to move it to taken.
            make_folder(companion(".tmp"));
            for (int n = 1; n <= 99; ++n) make_folder(companion((".tmp.corrupt." + std::to_string(n)).c_str()));
        }
        const auto before = folder_names();

        for (int attempt = 0; attempt < 2; ++attempt) {
            auto written = write_settings_file(default_settings());
            ASSERT_FALSE(written.ok()) << loaded_first;
            if (loaded_first) {
                EXPECT_NE(written.error().find(" (os error "), std::string::npos) << written.error();
            } else {
                EXPECT_EQ(written.error(), "settings.json.tmp não é um arquivo e não há nome livre para movê-lo");
            }
            EXPECT_EQ(test::read_text(settings_path()), loaded_first ? kDamaged : kMainDoc);
            EXPECT_EQ(folder_names(), before) << "loaded first: " << loaded_first << ", attempt " << attempt;
        }
    }
}

// Something that is no file at the write's temporary name or at the backup's is moved aside whole
// under a name of its own, as one at settings.json's place is, and the save goes on: on the first
// save and the ones after, with or without a load first, also when the load owes settings.json a copy
// at the backup's name.
TEST(SettingsWrite, AFolderAtTheTemporaryOrBackupNameIsMovedAsideAndTheSaveGoesOn) {
    const std::string kTooLarge = "{\"general\":{}" + std::string(kSettingsFileLimit, ' ') + "}";
    struct Case {
        const char* name;
        const char* companion;  // holds the folder
        Fixture main;
        bool loaded_first;
        std::optional<std::string> kept_as_bak;  // what settings.json.bak holds after the save
    };
    const Case cases[] = {
        {"temporary name", ".tmp", bytes(kMainDoc), false, std::nullopt},
        {"temporary name, loaded first", ".tmp", bytes(kMainDoc), true, std::nullopt},
        {"temporary name, no settings yet", ".tmp", kMissing, false, std::nullopt},
        {"backup name", ".bak", bytes(kMainDoc), false, std::nullopt},
        {"backup name, damaged file loaded first", ".bak", bytes(kDamaged), true, std::nullopt},
        // Unreadable for its size: the load asks the first save to keep it as the backup.
        {"backup name, unreadable file loaded first", ".bak", bytes(kTooLarge), true, kTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedAppEnv env;
        ASSERT_TRUE(platform::create_dirs(platform::path_parent(settings_path())));
        c.main.place(settings_path());
        make_folder(companion(c.companion));
        if (c.loaded_first) {
            const From from = c.main.bytes == kMainDoc ? From::main : From::defaults;
            ASSERT_EQ(load_settings(), expected_settings(from));
        }

        const Settings changed = expected_settings(From::bak);
        auto written = write_settings_file(changed);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(test::read_text(settings_path()), settings_to_pretty_json(changed));
        const std::string aside = companion(c.companion) + ".corrupt.1";
        EXPECT_EQ(test::read_text(platform::path_join(aside, "inside")), "x");
        const std::string name = platform::path_file_name(companion(c.companion));
        EXPECT_TRUE(test::log_has("] " + name + " não era um arquivo; movido para " + name + ".corrupt.1\n"));
        EXPECT_FALSE(platform::exists(companion(".tmp")));
        if (c.kept_as_bak) {
            EXPECT_EQ(test::read_text(companion(".bak")), *c.kept_as_bak);
        } else {
            EXPECT_FALSE(platform::exists(companion(".bak")));
        }

        // The next save needs no move and leaves the folder's names as they were.
        const auto before = folder_names();
        ASSERT_TRUE(write_settings_file(expected_settings(From::main)).ok());
        EXPECT_EQ(folder_names(), before);
        EXPECT_EQ(load_settings(), expected_settings(From::main));
    }
}

// Every file the writer makes is read back whole: favourites past the 1 MB that once bounded the read
// survive a restart, and settings that would pass the read bound are refused, leaving the file as it was.
TEST(SettingsWrite, WhatIsWrittenIsReadBack) {
    test::ScopedAppEnv env;
    Settings large = default_settings();
    large.storage.clips_dir = "E:\\Clipes";
    large.hotkeys.save_clip = "F7";
    for (int i = 0; i < 14000; ++i) {
        large.storage.favorites.push_back("E:\\Clipes\\Counter-Strike 2\\Counter-Strike 2_2025-03-01_20-15-" +
                                          std::to_string(10000 + i) + ".mp4");
    }
    auto written = write_settings_file(large);
    ASSERT_TRUE(written.ok()) << written.error();
    ASSERT_GT(platform::file_size(settings_path()).value_or(0), 1024u * 1024u);
    EXPECT_EQ(load_settings(), large);
    EXPECT_TRUE(logged().empty());

    Settings absurd = clone_settings(large);
    absurd.storage.favorites.push_back(std::string(kSettingsFileLimit, 'x'));
    const std::string before = test::read_text(settings_path());
    written = write_settings_file(absurd);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), kSettingsTooLarge);
    EXPECT_EQ(test::read_text(settings_path()), before);
    EXPECT_FALSE(platform::exists(companion(".tmp")));
    EXPECT_EQ(load_settings(), large);
}

TEST(SettingsWrite, ConcurrentWritersLeaveOneCompleteDocument) {
    test::ScopedAppEnv env;
    Settings a = default_settings();
    a.recording.fps = 30;
    Settings b = default_settings();
    b.storage.favorites.assign(200, std::string(100, 'f'));  // long enough to take several writes

    bool all_ok[2] = {true, true};
    auto writer = [](const Settings& s, bool& ok) {
        for (int i = 0; i < 25; ++i) ok = write_settings_file(s).ok() && ok;
    };
    std::thread first(writer, std::cref(a), std::ref(all_ok[0]));
    std::thread second(writer, std::cref(b), std::ref(all_ok[1]));
    first.join();
    second.join();

    EXPECT_TRUE(all_ok[0]);
    EXPECT_TRUE(all_ok[1]);
    const std::string text = test::read_text(settings_path());
    EXPECT_TRUE(text == settings_to_pretty_json(a) || text == settings_to_pretty_json(b));
    EXPECT_FALSE(platform::exists(companion(".tmp")));
}

}  // namespace
}  // namespace mv
