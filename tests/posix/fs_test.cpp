#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/fs.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

TEST(Path, JoinPutsExactlyOneSeparator) {
    struct Case {
        const char* base;
        const char* leaf;
        const char* joined;
    } cases[] = {
        {"/data", "Mirevolt", "/data/Mirevolt"},
        {"/data/", "Mirevolt", "/data/Mirevolt"},
        {"/data//", "/Mirevolt", "/data/Mirevolt"},
        {"/", "tmp", "/tmp"},
        {"", "Mirevolt", "Mirevolt"},  // relative, never "/Mirevolt"
        {".", "Mirevolt", "./Mirevolt"},
        {"a", "b/c", "a/b/c"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_join(c.base, c.leaf), c.joined) << c.base << " + " << c.leaf;
    }
}

TEST(Path, ParentAndFileName) {
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
    } cases[] = {
        {"/opt/mirevolt/ffmpeg", "/opt/mirevolt", "ffmpeg"},
        {"/ffmpeg", "/", "ffmpeg"},
        {"clips/game/clip.mp4", "clips/game", "clip.mp4"},
        {"clip.mp4", "", "clip.mp4"},
        {"clips/game/", "clips", "game"},
        {"/", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_parent(c.path), c.parent) << c.path;
        EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
    }
}

TEST(OsError, MessageThenCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    errno = ENOSPC;
    EXPECT_EQ(last_os_error(), ENOSPC);
}

TEST(Fs, CreateDirsMakesParentsAcceptsExistingAndRefusesAFileInTheWay) {
    test::TempDir dir;
    const std::string deep = dir.file("a/b/c");
    ASSERT_TRUE(create_dirs(deep).ok());
    EXPECT_TRUE(is_dir(deep));
    EXPECT_TRUE(create_dirs(deep).ok()) << "an existing folder is success";

    test::write_text(dir.file("file"), "x");
    Status blocked = create_dirs(dir.file("file"));
    ASSERT_FALSE(blocked.ok());
    EXPECT_NE(blocked.error().find("(os error 17)"), std::string::npos) << blocked.error();
    Status below = create_dirs(dir.file("file/sub"));
    ASSERT_FALSE(below.ok());
    EXPECT_NE(below.error().find("(os error 20)"), std::string::npos) << below.error();
    EXPECT_EQ(test::read_text(dir.file("file")), "x");
}

TEST(Fs, ReadFileTellsMissingFromUnreadable) {
    test::TempDir dir;
    test::write_text(dir.file("settings.json"), "{\"a\":1}");
    ReadOutcome ok = read_file(dir.file("settings.json"));
    EXPECT_EQ(ok.kind, ReadOutcome::Kind::ok);
    EXPECT_EQ(ok.bytes, "{\"a\":1}");

    EXPECT_EQ(read_file(dir.file("missing.json")).kind, ReadOutcome::Kind::not_found);

    ReadOutcome folder = read_file(dir.path());
    EXPECT_EQ(folder.kind, ReadOutcome::Kind::failed);
    EXPECT_EQ(folder.error, os_error_text(EISDIR));

    const std::string locked = dir.file("locked.json");
    test::write_text(locked, "secret");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    if (::geteuid() != 0) {  // root reads it anyway
        ReadOutcome denied = read_file(locked);
        EXPECT_EQ(denied.kind, ReadOutcome::Kind::failed);
        EXPECT_EQ(denied.error, os_error_text(EACCES));
    }
}

TEST(Fs, WriteFileTruncatesWritesAndReportsErrors) {
    test::TempDir dir;
    const std::string path = dir.file("out.bin");
    test::write_text(path, "old content that is longer");
    {
        auto file = WriteFile::create(path);
        ASSERT_TRUE(file.ok()) << file.error();
        const std::string data("line\0with zero\n", 15);
        ASSERT_TRUE(file->write_all(data).ok());
        ASSERT_TRUE(file->write_all(std::string(200000, 'z')).ok());
        EXPECT_TRUE(file->flush().ok());
        WriteFile moved = std::move(*file);  // the moved-from object must not close the descriptor
        EXPECT_TRUE(moved.write_all("!").ok());
        EXPECT_TRUE(moved.close().ok());
        EXPECT_FALSE(moved.write_all("late").ok());
    }
    EXPECT_EQ(test::read_text(path), std::string("line\0with zero\n", 15) + std::string(200000, 'z') + "!");

    auto missing_dir = WriteFile::create(dir.file("no/such/folder/out.bin"));
    ASSERT_FALSE(missing_dir.ok());
    EXPECT_EQ(missing_dir.error(), os_error_text(ENOENT));

    // A full device: the kernel accepts nothing, which must be an error and not a silent loss.
    auto full = WriteFile::create("/dev/full");
    if (full.ok()) {
        Status st = full->write_all("data");
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), os_error_text(ENOSPC));
    }
}

// A disk that fills up takes part of an append and then refuses the rest: the failure must carry the
// system's reason, not the "Success" of the part that was written. A file-size limit gives the same
// short write without a full disk; /dev/full refuses at once.
TEST(Fs, AFailedAppendTellsWhy) {
    test::TempDir dir;
    const std::string big(100 * 1024, 'x');
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 40 * 1024;
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    errno = 0;
    const bool appended = append_file(dir.file("growing.ts"), big);
    const int code = last_os_error();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(appended);
    EXPECT_EQ(code, EFBIG) << os_error_text(code);
    EXPECT_EQ(file_size(dir.file("growing.ts")), 40u * 1024);
    EXPECT_FALSE(is_disk_full_error(code));

    EXPECT_FALSE(append_file("/dev/full", "x"));
    EXPECT_TRUE(is_disk_full_error(last_os_error())) << os_error_text(last_os_error());
}

TEST(Fs, AppendRenameCopyAndRemove) {
    test::TempDir dir;
    const std::string log = dir.file("mirevolt.log");
    ASSERT_TRUE(append_file(log, "[1] um\n"));
    ASSERT_TRUE(append_file(log, "[2] dois\n"));
    EXPECT_EQ(test::read_text(log), "[1] um\n[2] dois\n");
    EXPECT_EQ(file_size(log), 16u);
    EXPECT_FALSE(append_file(dir.file("missing/mirevolt.log"), "x"));

    const std::string old = dir.file("mirevolt.old.log");
    test::write_text(old, "previous");
    ASSERT_TRUE(rename_replace(log, old).ok());
    EXPECT_FALSE(exists(log));
    EXPECT_EQ(test::read_text(old), "[1] um\n[2] dois\n");
    EXPECT_FALSE(rename_replace(log, old).ok());

    const std::string copy = dir.file("copy.log");
    test::write_text(copy, "a much longer text that must not survive the copy");
    ASSERT_TRUE(copy_file(old, copy).ok());
    EXPECT_EQ(test::read_text(copy), "[1] um\n[2] dois\n");
    ASSERT_TRUE(copy_file(copy, copy).ok());
    EXPECT_EQ(test::read_text(copy), "[1] um\n[2] dois\n") << "copying a file onto itself keeps it";

    EXPECT_TRUE(is_file(copy));
    EXPECT_FALSE(is_dir(copy));
    EXPECT_TRUE(is_dir(dir.path()));
    EXPECT_FALSE(is_file(dir.path()));
    ASSERT_TRUE(remove_file(copy).ok());
    EXPECT_FALSE(exists(copy));
    Status again = remove_file(copy);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), os_error_text(ENOENT));
    EXPECT_FALSE(file_size(copy).has_value());
}

TEST(Fs, CanonicalPathFollowsLinksAndExeIsThisProgram) {
    test::TempDir dir;
    ASSERT_TRUE(create_dirs(dir.file("real")).ok());
    test::write_text(dir.file("real/ffmpeg"), "");
    ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
    auto via_link = canonical_path(dir.file("link/../real/./ffmpeg"));
    auto direct = canonical_path(dir.file("real/ffmpeg"));
    ASSERT_TRUE(via_link && direct);
    EXPECT_EQ(*via_link, *direct);
    EXPECT_EQ(direct->front(), '/');
    EXPECT_FALSE(canonical_path(dir.file("real/missing")).has_value());

    auto exe = current_exe_path();
    ASSERT_TRUE(exe.has_value());
    EXPECT_EQ(path_file_name(*exe), "mirevolt_tests");
    EXPECT_TRUE(is_file(*exe));
    EXPECT_EQ(current_dir().front(), '/');
}

}  // namespace
}  // namespace mv::platform
