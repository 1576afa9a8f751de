/*
 * Tests the log writer. format_log_line puts a whole-second Unix time in brackets before the
 * message and ends it with a newline, and unix_seconds turns a clock reading into those seconds.
 * log_line appends to a file under the local app-data folder and moves that file to old_log_path
 * once it has grown past 2,000,000 bytes. Each test that writes runs inside a ScopedAppEnv or a
 * ScopedEnv, so that every path resolves into a temporary folder.
 */
#include <gtest/gtest.h>

#include <thread>

#include "log.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace mv {
namespace {

TEST(LogLine, Format) {
    EXPECT_EQ(format_log_line(1700000000, "Mirevolt iniciado"), "[1700000000] Mirevolt iniciado\n");
    // A newline inside the message is kept as it is, so one call can fill several lines of the
    // file.
    EXPECT_EQ(format_log_line(0, "ffmpeg \xc3\xb3rf\xc3\xa3o\nsegunda"), "[0] ffmpeg \xc3\xb3rf\xc3\xa3o\nsegunda\n");
}

TEST(LogLine, SecondsAreWholeAndNeverBeforeTheEpoch) {
    using namespace std::chrono;
    // Five seconds before the epoch is clamped to 0 instead of wrapping the unsigned result.
    EXPECT_EQ(unix_seconds(system_clock::time_point{} - seconds(5)), 0u);
    // 1999 milliseconds truncate to 1 second; they are not rounded to 2.
    EXPECT_EQ(unix_seconds(system_clock::time_point{} + milliseconds(1999)), 1u);
}

TEST(LogLine, CreatesTheFoldersAndAppends) {
    // The fresh app-data folder has no log folders yet, so log_line must create them before it
    // writes.
    test::ScopedAppEnv env;
    log_line("primeira");
    log_line("segunda com acentua\xc3\xa7\xc3\xa3o");
    const std::string text = test::read_text(log_path());
    EXPECT_EQ(log_path(), platform::path_join(platform::path_join(platform::path_join(env.localappdata(), "Mirevolt"),
                                                                  "logs"),
                                              "mirevolt.log"));
    // Each entry reads "[seconds] text\n", so the first message is followed directly by the second
    // entry's opening bracket.
    EXPECT_NE(text.find("] primeira\n["), std::string::npos);
    EXPECT_NE(text.find("] segunda com acentua\xc3\xa7\xc3\xa3o\n"), std::string::npos);
}

TEST(LogLine, RotatesOnlyAboveTwoMillionBytes) {
    struct Case {
        std::size_t size;
        bool rotates;
    };
    // At exactly 2,000,000 bytes the file is kept and appended to. One byte more and it replaces
    // the earlier "older" file before the new line starts a fresh log.
    for (Case c : {Case{2'000'000, false}, Case{2'000'001, true}}) {
        test::ScopedAppEnv env;
        ASSERT_TRUE(platform::create_dirs(log_dir()));
        test::write_text(old_log_path(), "older");
        test::write_text(log_path(), std::string(c.size, 'x'));
        log_line("depois");
        const std::string current = test::read_text(log_path());
        const std::string old = test::read_text(old_log_path());
        if (c.rotates) {
            EXPECT_EQ(old.size(), c.size);
            // The fresh file begins with the bracketed time, so from the first ']' on only the new
            // message remains.
            EXPECT_EQ(current.substr(current.find(']')), "] depois\n");
        } else {
            EXPECT_EQ(old, "older");
            EXPECT_EQ(current.substr(0, c.size), std::string(c.size, 'x'));
            EXPECT_NE(current.substr(c.size).find("] depois\n"), std::string::npos);
        }
    }
}

TEST(LogLine, ConcurrentWritersRotateOnce) {
    test::ScopedAppEnv env;
    ASSERT_TRUE(platform::create_dirs(log_dir()));
    // One byte over the limit, with a leading marker, so that the rotated file can be recognised
    // afterwards.
    const std::string big = "marker" + std::string(2'000'001, 'x');
    test::write_text(log_path(), big);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([i] { log_line("linha " + std::to_string(i)); });
    for (auto& t : threads) t.join();
    // A second rotation would have replaced the previous log with the few new lines.
    EXPECT_EQ(test::read_text(old_log_path()), big);
    const std::string current = test::read_text(log_path());
    // Exactly eight newlines means every thread's line landed in the one fresh file.
    EXPECT_EQ(std::count(current.begin(), current.end(), '\n'), 8);
}

TEST(LogLine, FolderBlockedByAFileIsSilent) {
    test::ScopedAppEnv env;
    ASSERT_TRUE(platform::create_dirs(app_data_dir()));
    // A plain file where the logs folder belongs makes folder creation fail; the message is
    // dropped and the file is left untouched.
    test::write_text(log_dir(), "not a folder");
    log_line("perdida");
    EXPECT_EQ(test::read_text(log_dir()), "not a folder");
}

TEST(LogLine, LocalDataFolderFallsBackToTheWorkingFolder) {
    test::ScopedNoHome no_home;
    {
        test::ScopedEnv unset("LOCALAPPDATA", std::nullopt);
        // An unset variable falls back to the working folder ".".
        EXPECT_EQ(app_data_dir(), platform::path_join(".", "Mirevolt"));
    }
    {
        test::ScopedEnv empty("LOCALAPPDATA", std::string());
        // An empty value is used as it stands, which gives a bare relative name not joined to ".".
        EXPECT_EQ(app_data_dir(), "Mirevolt");
    }
    {
        test::ScopedEnv restore("LOCALAPPDATA", std::nullopt);
        // A value that cannot be read as Unicode is treated as if it were unset.
        platform::set_env_not_unicode("LOCALAPPDATA");
        EXPECT_EQ(app_data_dir(), platform::path_join(".", "Mirevolt"));
    }
}

TEST(LogLine, LandsUnderANonAsciiLocalDataFolder) {
    test::TempDir dir;
    // A folder name with non-ASCII bytes checks that the path reaches the file system unchanged.
    const std::string local = dir.file("Usu\xc3\xa1rio \xe6\x97\xa5\xe6\x9c\xac");
    test::ScopedEnv env("LOCALAPPDATA", local);
    log_line("ol\xc3\xa1");
    const std::string file =
        platform::path_join(platform::path_join(platform::path_join(local, "Mirevolt"), "logs"), "mirevolt.log");
    EXPECT_EQ(log_path(), file);
    const std::string text = test::read_text(file);
    EXPECT_EQ(text.substr(text.find(']')), "] ol\xc3\xa1\n");
}

}  // namespace
}  // namespace mv
