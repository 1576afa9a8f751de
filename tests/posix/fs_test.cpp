/*
 * Tests the POSIX file layer: path joining and splitting, OS error texts and their Portuguese
 * names, folder creation, reads that tell not-found from failure, WriteFile, append, rename, copy,
 * remove, narrowing of modes and canonical paths. Most failures are checked against the exact text
 * from os_error_text, so these expectations depend on its "message (os error N)" form. Two tests
 * lower RLIMIT_FSIZE with SIGXFSZ ignored, which forces a short write without a full disk. Both
 * settings are restored before any assertion, so a failed check cannot leave the limit in place.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <thread>

#include "platform/fs.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

// Separators at the joint are collapsed to one: "/data//" plus "/Mirevolt" gives "/data/Mirevolt".
// The root keeps its single slash, and an empty base adds no separator at all.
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
    // A trailing slash is ignored, so "clips/game/" splits into "clips" and "game". A bare name
    // has an empty parent, and the root yields empty strings for both.
    for (const Case& c : cases) {
        EXPECT_EQ(path_parent(c.path), c.parent) << c.path;
        EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
    }
}

TEST(OsError, MessageThenCode) {
    // The expected form is the system message followed by " (os error N)", the tail that later
    // tests search for.
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    // last_os_error reads errno as it stands, so the value set just before must come back
    // unchanged.
    errno = ENOSPC;
    EXPECT_EQ(last_os_error(), ENOSPC);
}

TEST(OsError, TheFailuresAUserCanActOnAreNamedInPortuguese) {
    const std::string what = "Não foi possível salvar o favorito";
    struct Case {
        int code;
        const char* name;  // nothing: the system's own text stays
    } cases[] = {
        {ENOSPC, "disco cheio"}, {EDQUOT, "disco cheio"},          {ENOENT, "pasta não encontrada"},
        {ENOTDIR, "pasta não encontrada"}, {EACCES, "sem permissão"}, {EPERM, "sem permissão"},
        {EROFS, "sem permissão"},  {EEXIST, "já existe um arquivo com esse nome"},
        {EISDIR, "há uma pasta com esse nome"}, {EIO, nullptr},
    };
    for (const Case& c : cases) {
        // For a named code, the Portuguese name replaces the system message but keeps the same
        // tail. EIO has no name, so the system's whole text stays.
        const std::string tail = " (os error " + std::to_string(c.code) + ")";
        EXPECT_EQ(os_error_name(c.code).value_or(""), c.name ? c.name : "") << c.code;
        EXPECT_EQ(failure_text(what, os_error_text(c.code)),
                  what + ": " + (c.name ? std::string(c.name) + tail : os_error_text(c.code)))
            << c.code;
    }
    // A cause that is no system text is kept as it is.
    EXPECT_EQ(failure_text(what, "arquivo grande demais"), what + ": arquivo grande demais");
    // Without the closing parenthesis the cause is not taken as a system text, so no name replaces
    // it, even though the number is ENOENT's.
    EXPECT_EQ(failure_text(what, "x (os error 2"), what + ": x (os error 2");
}

TEST(Fs, CreateDirsMakesParentsAcceptsExistingAndRefusesAFileInTheWay) {
    test::TempDir dir;
    const std::string deep = dir.file("a/b/c");
    ASSERT_TRUE(create_dirs(deep).ok());
    EXPECT_TRUE(is_dir(deep));
    // Calling again on a folder that already exists must still succeed.
    EXPECT_TRUE(create_dirs(deep).ok()) << "an existing folder is success";

    test::write_text(dir.file("file"), "x");
    Status blocked = create_dirs(dir.file("file"));
    ASSERT_FALSE(blocked.ok());
    // 17 is EEXIST and 20 is ENOTDIR on Linux. The tests match the tail rather than the message.
    EXPECT_NE(blocked.error().find("(os error 17)"), std::string::npos) << blocked.error();
    Status below = create_dirs(dir.file("file/sub"));
    ASSERT_FALSE(below.ok());
    EXPECT_NE(below.error().find("(os error 20)"), std::string::npos) << below.error();
    // Neither failed call touches the file that was in the way.
    EXPECT_EQ(test::read_text(dir.file("file")), "x");
}

TEST(Fs, ReadFileTellsMissingFromUnreadable) {
    test::TempDir dir;
    test::write_text(dir.file("settings.json"), "{\"a\":1}");
    ReadOutcome ok = read_file(dir.file("settings.json"));
    EXPECT_EQ(ok.kind, ReadOutcome::Kind::ok);
    EXPECT_EQ(ok.bytes, "{\"a\":1}");

    EXPECT_EQ(read_file(dir.file("missing.json")).kind, ReadOutcome::Kind::not_found);

    // A folder is a read failure carrying EISDIR's text, not not_found.
    ReadOutcome folder = read_file(dir.path());
    EXPECT_EQ(folder.kind, ReadOutcome::Kind::failed);
    EXPECT_EQ(folder.error, os_error_text(EISDIR));

    const std::string locked = dir.file("locked.json");
    test::write_text(locked, "secret");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // Mode 0 does not stop root, so the denied case runs only for other users.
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
        // The data holds a NUL inside its 15 bytes, so write_all must count bytes rather than stop
        // at the first zero.
        const std::string data("line\0with zero\n", 15);
        ASSERT_TRUE(file->write_all(data).ok());
        // This large write must reach the file in full before write_all returns ok.
        ASSERT_TRUE(file->write_all(std::string(200000, 'z')).ok());
        EXPECT_TRUE(file->flush().ok());
        WriteFile moved = std::move(*file);  // the moved-from object must not close the descriptor
        EXPECT_TRUE(moved.write_all("!").ok());
        EXPECT_TRUE(moved.close().ok());
        // Once closed, the object refuses further writes.
        EXPECT_FALSE(moved.write_all("late").ok());
    }
    // The older, longer content is gone entirely, which shows that create truncates.
    EXPECT_EQ(test::read_text(path), std::string("line\0with zero\n", 15) + std::string(200000, 'z') + "!");

    auto missing_dir = WriteFile::create(dir.file("no/such/folder/out.bin"));
    ASSERT_FALSE(missing_dir.ok());
    EXPECT_EQ(missing_dir.error(), os_error_text(ENOENT));

    // A file the kernel stops taking (here at a file-size limit, as on a full disk): an error with the
    // system's reason, not a silent loss.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 40 * 1024;
    // The default action of SIGXFSZ ends the process, so it is ignored to let the write return
    // EFBIG instead.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // The file is created before the limit is lowered, so only the write meets the limit.
    auto limited_file = WriteFile::create(dir.file("limited.bin"));
    ASSERT_TRUE(limited_file.ok()) << limited_file.error();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // 100 KiB against a 40 KiB limit: the kernel takes part of the write and then refuses the
    // rest.
    const Status st = limited_file->write_all(std::string(100 * 1024, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), os_error_text(EFBIG));
}

// Opens with WriteFile::create and closes at once, returning the first failure. This is the write
// half of the regular-file tests.
Status created(const std::string& path) {
    auto file = WriteFile::create(path);
    if (!file) return Error{file.error()};
    return file->close();
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    // lstat reports a link's own mode, not its target's. A missing entry gives 0.
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode;
}

// The program writes only regular files. A FIFO would hold the open until someone reads it, and a
// device would swallow the bytes: both fail at once, and so does a folder, leaving the entry as it was.
TEST(Fs, WritesAndCopiesGoOnlyIntoRegularFiles) {
    struct Case {
        const char* name;
        void (*place)(const std::string& path);
        int error;
    };
    // The expected errors are ENXIO for a FIFO with no reader, EINVAL for a link to a device and
    // EISDIR for a folder.
    const Case cases[] = {
        {"fifo nobody reads", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ENXIO},
        {"link to /dev/null", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); }, EINVAL},
        {"link to /dev/full", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/full", p.c_str()), 0); }, EINVAL},
        {"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, EISDIR},
    };
    for (const Case& c : cases) {
        // Each placement is tried with both the write and the copy, each in a fresh folder.
        for (const bool copy : {false, true}) {
            test::TempDir dir;
            const std::string source = dir.file("source.json");
            test::write_text(source, "{}");
            const std::string target = dir.file("target");
            c.place(target);
            const mode_t before = mode_of(target);
            // On a thread of its own, so that an open that waits fails the test instead of hanging it.
            auto promise = std::make_shared<std::promise<Status>>();
            auto writing = promise->get_future();
            std::thread([promise, copy, source, target] {
                promise->set_value(copy ? copy_file(source, target) : created(target));
            }).detach();
            ASSERT_EQ(writing.wait_for(std::chrono::seconds(20)), std::future_status::ready) << c.name;
            const Status written = writing.get();
            ASSERT_FALSE(written.ok()) << c.name << (copy ? ", copy" : ", write");
            EXPECT_EQ(written.error(), os_error_text(c.error)) << c.name << (copy ? ", copy" : ", write");
            // An unchanged mode shows that the entry was neither replaced nor removed.
            EXPECT_EQ(mode_of(target), before) << c.name;
        }
    }

    // A FIFO someone reads opens at once for writing: it is refused all the same, and the reader sees
    // nothing of the file.
    test::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With a reader open, an open for writing no longer waits, so this refusal does not come from
    // the open blocking.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const Status opened = created(fifo);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), os_error_text(EINVAL));
    char byte = 0;
    // read gives 0 or -1, so not one byte of the file reached the reader.
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
}

// A file the program writes over keeps no wider mode than the ones it makes, whatever made it before.
TEST(Fs, AFileWrittenOverIsNarrowedToTheProgramsMode) {
    test::TempDir dir;
    const std::string source = dir.file("source.json");
    test::write_text(source, "{}");
    for (const bool copy : {false, true}) {
        const std::string target = dir.file(copy ? "copied" : "written");
        test::write_text(target, "older");
        // 0644 is wider than the expected 0600, so the check below proves that the mode was
        // narrowed.
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        const Status written = copy ? copy_file(source, target) : created(target);
        ASSERT_TRUE(written.ok()) << written.error();
        // The mask drops the file-type bits and keeps only the permissions.
        EXPECT_EQ(mode_of(target) & 07777, 0600u) << target;
    }

    // Kept as they are, only narrowed: the preview a library serves again.
    const std::string open_file = dir.file("thumb.jpg");
    test::write_text(open_file, "jpeg");
    ASSERT_EQ(::chmod(open_file.c_str(), 0644), 0);
    // The mode is narrowed in place, and the content stays as it was.
    ASSERT_TRUE(make_file_private(open_file).ok());
    EXPECT_EQ(mode_of(open_file) & 07777, 0600u);
    EXPECT_EQ(test::read_text(open_file), "jpeg");
    // A link is no file of the program's: what it points at keeps its mode.
    const std::string link = dir.file("link.jpg");
    const std::string pointed = dir.file("elsewhere.jpg");
    test::write_text(pointed, "jpeg");
    ASSERT_EQ(::chmod(pointed.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(pointed.c_str(), link.c_str()), 0);
    // The call succeeds on a link, yet leaves the target's 0644 alone.
    EXPECT_TRUE(make_file_private(link).ok());
    EXPECT_EQ(mode_of(pointed) & 07777, 0644u);
    EXPECT_FALSE(make_file_private(dir.file("missing.jpg")).ok());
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
    // errno is cleared so that the code read next can only come from this append.
    errno = 0;
    const bool appended = append_file(dir.file("growing.ts"), big);
    const int code = last_os_error();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(appended);
    EXPECT_EQ(code, EFBIG) << os_error_text(code);
    // The part written before the limit stays in the file: 40 KiB.
    EXPECT_EQ(file_size(dir.file("growing.ts")), 40u * 1024);
    // EFBIG is not counted as disk full. /dev/full's refusal below is.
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
    // 7 + 9 bytes from the two appends.
    EXPECT_EQ(file_size(log), 16u);
    EXPECT_FALSE(append_file(dir.file("missing/mirevolt.log"), "x"));

    const std::string old = dir.file("mirevolt.old.log");
    test::write_text(old, "previous");
    // The target already exists and is replaced.
    ASSERT_TRUE(rename_replace(log, old).ok());
    EXPECT_FALSE(exists(log));
    EXPECT_EQ(test::read_text(old), "[1] um\n[2] dois\n");
    // The source is gone after the first rename, so a second rename fails.
    EXPECT_FALSE(rename_replace(log, old).ok());

    const std::string copy = dir.file("copy.log");
    test::write_text(copy, "a much longer text that must not survive the copy");
    // The longer old text of the target must not survive, so the copy truncates.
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
    // A second remove fails with ENOENT's text.
    Status again = remove_file(copy);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), os_error_text(ENOENT));
    // A missing file has no size, rather than a size of 0.
    EXPECT_FALSE(file_size(copy).has_value());
}

TEST(Fs, CanonicalPathFollowsLinksAndExeIsThisProgram) {
    test::TempDir dir;
    ASSERT_TRUE(create_dirs(dir.file("real")).ok());
    test::write_text(dir.file("real/ffmpeg"), "");
    ASSERT_EQ(::symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
    // The path reaches the same file through a link, "..", and "."; once resolved, it must equal
    // the direct path.
    auto via_link = canonical_path(dir.file("link/../real/./ffmpeg"));
    auto direct = canonical_path(dir.file("real/ffmpeg"));
    ASSERT_TRUE(via_link && direct);
    EXPECT_EQ(*via_link, *direct);
    EXPECT_EQ(direct->front(), '/');
    EXPECT_FALSE(canonical_path(dir.file("real/missing")).has_value());

    auto exe = current_exe_path();
    ASSERT_TRUE(exe.has_value());
    // current_exe_path names the running test program itself.
    EXPECT_EQ(path_file_name(*exe), "mirevolt_tests");
    EXPECT_TRUE(is_file(*exe));
    EXPECT_EQ(current_dir().front(), '/');
}

}  // namespace
}  // namespace mv::platform
