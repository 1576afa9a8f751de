/*
 * Exercises the Windows file-system layer of mv::platform with gtest: pure path joining and
 * splitting, the formatting of OS error codes into text ending in an "(os error N)" tag with
 * Portuguese names for failures a user can act on, and real file operations inside a
 * test::TempDir. Most file tests build folders from kJoao, so they depend on non-ASCII paths
 * surviving the trip to the OS calls. Error-path tests check both the reported system code and
 * that existing files keep their contents.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>

#include "platform/fs.h"
#include "platform/win32/utf16.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

const std::string kJoao = "Jo\xC3\xA3o";  // a user folder name outside any ANSI code page guess

// The opening parenthesis anchors the match, so code 2 looks for "(os error 2)" and does not match
// "(os error 32)". Only decimal codes fit, because std::to_string never yields the hex form used
// for HRESULTs.
bool has_code(const std::string& text, int code) {
    return text.find("(os error " + std::to_string(code) + ")") != std::string::npos;
}

TEST(WinPath, JoinParentAndFileNameTakeBothSeparators) {
    struct Join {
        const char* base;
        const char* leaf;
        const char* joined;
    } joins[] = {
        {"C:\\Users\\x\\AppData\\Local", "Mirevolt", "C:\\Users\\x\\AppData\\Local\\Mirevolt"},
        {"C:\\data\\", "logs", "C:\\data\\logs"},
        {"C:/data/", "logs", "C:/data/logs"},
        {"C:\\data\\\\", "\\logs", "C:\\data\\logs"},
        {"C:\\", "logs", "C:\\logs"},
        {"\\\\server\\share", "clips", "\\\\server\\share\\clips"},
        {"", "Mirevolt", "Mirevolt"},
        {".", "Mirevolt", ".\\Mirevolt"},
    };
    // The cases show separators collapsing at the join (base "C:\data\\" plus leaf "\logs" gives
    // one backslash), an existing forward slash being reused, an empty base returning the leaf
    // alone, and "." still getting a backslash.
    for (const Join& c : joins) EXPECT_EQ(path_join(c.base, c.leaf), c.joined) << c.base << " + " << c.leaf;

    struct Split {
        const char* path;
        const char* parent;
        const char* name;
    } splits[] = {
        {"C:\\Program Files\\Mirevolt\\ffmpeg.exe", "C:\\Program Files\\Mirevolt", "ffmpeg.exe"},
        {"C:/Mirevolt/ffmpeg.exe", "C:/Mirevolt", "ffmpeg.exe"},
        {"C:\\ffmpeg.exe", "C:\\", "ffmpeg.exe"},
        {"C:\\clips\\game\\", "C:\\clips", "game"},
        {"C:\\", "", ""},
        {"\\\\server\\share\\clip.mp4", "\\\\server\\share\\", "clip.mp4"},
        {"clip.mp4", "", "clip.mp4"},
        {"", "", ""},
    };
    // A trailing separator is ignored when splitting ("C:\clips\game\" gives parent "C:\clips",
    // name "game"). A root keeps its separator in the parent ("C:\", "\\server\share\"), while a
    // bare root has neither parent nor name.
    for (const Split& c : splits) {
        EXPECT_EQ(path_parent(c.path), c.parent) << c.path;
        EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
    }
}

TEST(WinOsError, SystemMessageWithoutLineBreakThenCode) {
    // Plain system codes in decimal; an HRESULT left as the last error (the tray's Shell_NotifyIconW
    // leaves E_FAIL) in its documented hexadecimal form, never as a negative number.
    const std::pair<int, std::string> codes[] = {
        {ERROR_FILE_NOT_FOUND, "2"},
        {ERROR_ACCESS_DENIED, "5"},
        {ERROR_SHARING_VIOLATION, "32"},
        {static_cast<int>(E_FAIL), "0x80004005"},
        {static_cast<int>(E_ACCESSDENIED), "0x80070005"},
    };
    for (const auto& [code, written] : codes) {
        const std::string text = os_error_text(code);
        const std::string tail = " (os error " + written + ")";
        // Ensures a non-empty message before the tag, so message.back() below is never called on
        // an empty string.
        ASSERT_GT(text.size(), tail.size()) << text;
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        const std::string message = text.substr(0, text.size() - tail.size());
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
        // Together with the line-break check, this requires a single-line message joined to the
        // tag by exactly one space.
        EXPECT_NE(message.back(), ' ') << text;
    }
    // last_os_error must report the value just stored with SetLastError.
    SetLastError(ERROR_SHARING_VIOLATION);
    EXPECT_EQ(last_os_error(), ERROR_SHARING_VIOLATION);
}

TEST(WinOsError, TheFailuresAUserCanActOnAreNamedInPortuguese) {
    const std::string what = "Não foi possível salvar o favorito";
    struct Case {
        int code;
        const char* name;  // nothing: the system's own text stays
    } cases[] = {
        {ERROR_DISK_FULL, "disco cheio"},
        {ERROR_HANDLE_DISK_FULL, "disco cheio"},
        {ERROR_FILE_NOT_FOUND, "pasta não encontrada"},
        {ERROR_PATH_NOT_FOUND, "pasta não encontrada"},
        {ERROR_ACCESS_DENIED, "sem permissão"},
        {ERROR_ALREADY_EXISTS, "já existe um arquivo com esse nome"},
        {ERROR_FILE_EXISTS, "já existe um arquivo com esse nome"},
        {ERROR_INVALID_FUNCTION, nullptr},
    };
    for (const Case& c : cases) {
        const std::string tail = " (os error " + std::to_string(c.code) + ")";
        // A null name means os_error_name returns no value and the system's own text is kept.
        EXPECT_EQ(os_error_name(c.code).value_or(""), c.name ? c.name : "") << c.code;
        // For a named code only the name and the tag follow the colon: ERROR_DISK_FULL (112) gives
        // what + ": disco cheio (os error 112)". Unnamed codes keep the full os_error_text
        // unchanged.
        EXPECT_EQ(failure_text(what, os_error_text(c.code)),
                  what + ": " + (c.name ? std::string(c.name) + tail : os_error_text(c.code)))
            << c.code;
    }
    // A real write into a folder that is not there.
    test::TempDir dir;
    auto missing = WriteFile::create(dir.file("nao-existe\\x.json"));
    ASSERT_FALSE(missing.ok());
    // Only the prefix is checked because ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND share the
    // same name, so the exact code does not matter here.
    EXPECT_TRUE(failure_text(what, missing.error()).starts_with(what + ": pasta não encontrada (os error "))
        << missing.error();
}

TEST(WinFs, NonAsciiFolderHoldsFilesThatAppendReadAndMove) {
    test::TempDir dir;
    const std::string folder = path_join(dir.path(), kJoao + "\\AppData\\Local\\Mirevolt\\logs");
    ASSERT_TRUE(create_dirs(folder).ok());
    // A second call on a folder that already exists must still report success.
    EXPECT_TRUE(create_dirs(folder).ok()) << "an existing folder is success";
    EXPECT_TRUE(is_dir(folder));

    const std::string log = path_join(folder, "mirevolt.log");
    // A missing file is reported as not_found, which is kept apart from failed.
    EXPECT_EQ(read_file(log).kind, ReadOutcome::Kind::not_found);
    ASSERT_TRUE(append_file(log, "[1] Mirevolt iniciado\n"));
    ASSERT_TRUE(append_file(log, "[2] ffmpeg \xC3\xB3rf\xC3\xA3o encerrado (pid 7)\n"));
    ReadOutcome read = read_file(log);
    ASSERT_EQ(read.kind, ReadOutcome::Kind::ok) << read.error;
    EXPECT_EQ(read.bytes, "[1] Mirevolt iniciado\n[2] ffmpeg \xC3\xB3rf\xC3\xA3o encerrado (pid 7)\n");
    EXPECT_EQ(file_size(log), read.bytes.size());
    EXPECT_TRUE(is_file(log));
    EXPECT_FALSE(is_dir(log));

    // The user may have the log open in an editor that shares the file; appending must still work.
    HANDLE reader = CreateFileW(win32::to_wide(log).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    // The reader shares read, write and delete, so the append and the rename below only succeed if
    // their own opens tolerate this handle.
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(append_file(log, "[3] x\n"));
    // ...and rotation may move it away underneath that reader.
    const std::string old = path_join(folder, "mirevolt.old.log");
    test::write_text(old, "previous");
    Status moved = rename_replace(log, old);
    // The handle is closed before the assertion so that a failed ASSERT, which returns from the
    // test, does not leak it.
    CloseHandle(reader);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_FALSE(exists(log));
    // The old file now begins with the first log line instead of "previous", so the rename
    // overwrote an existing target.
    EXPECT_EQ(test::read_text(old).substr(0, 4), "[1] ") << "the older log was replaced";
}

TEST(WinFs, FailuresCarryTheSystemCodeAndLeaveFilesAlone) {
    test::TempDir dir;
    const std::string target = dir.file("settings.json");
    test::write_text(target, "keep");

    // A rename whose source is missing must fail with code 2 and leave the target as it was.
    Status missing_source = rename_replace(dir.file("nothing.json"), target);
    ASSERT_FALSE(missing_source.ok());
    EXPECT_TRUE(has_code(missing_source.error(), ERROR_FILE_NOT_FOUND)) << missing_source.error();
    EXPECT_EQ(test::read_text(target), "keep");

    EXPECT_EQ(read_file(dir.file("no-folder\\settings.json")).kind, ReadOutcome::Kind::not_found);
    ReadOutcome folder = read_file(dir.path());
    // A directory exists, so it is failed rather than not_found, and the code carried is 5.
    EXPECT_EQ(folder.kind, ReadOutcome::Kind::failed) << "a folder exists but is not a readable file";
    EXPECT_TRUE(has_code(folder.error, ERROR_ACCESS_DENIED)) << folder.error;

    // One component of the path is a regular file, so no folder can be created beneath it.
    Status blocked = create_dirs(path_join(target, "sub"));
    EXPECT_FALSE(blocked.ok()) << "a file is in the way";
    EXPECT_EQ(test::read_text(target), "keep");

    auto no_dir = WriteFile::create(dir.file("no-folder\\clip.part"));
    ASSERT_FALSE(no_dir.ok());
    // A missing parent folder yields ERROR_PATH_NOT_FOUND (3), not the file-not-found code.
    EXPECT_TRUE(has_code(no_dir.error(), ERROR_PATH_NOT_FOUND)) << no_dir.error();

    // Each of these calls reports failure in its own way: a Status, an empty optional, or false.
    EXPECT_FALSE(remove_file(dir.file("nothing.json")).ok());
    EXPECT_FALSE(file_size(dir.file("nothing.json")).has_value());
    EXPECT_FALSE(append_file(dir.file("no-folder\\x.log"), "x"));
}

TEST(WinFs, WriteFileTruncatesWritesFlushesAndCopies) {
    test::TempDir dir;
    const std::string path = path_join(dir.path(), kJoao + ".json");
    // The file first holds 1000 bytes, so the size check below also proves that create truncates.
    test::write_text(path, std::string(1000, 'o'));
    {
        auto file = WriteFile::create(path);
        ASSERT_TRUE(file.ok()) << file.error();
        const std::string big(300 * 1024, 'z');
        EXPECT_TRUE(file->write_all(big).ok());
        EXPECT_TRUE(file->write_all("end").ok());
        EXPECT_TRUE(file->flush().ok());
        // Writes and closes then go through the moved-to object.
        WriteFile moved = std::move(*file);
        EXPECT_TRUE(moved.close().ok());
        EXPECT_TRUE(moved.close().ok()) << "closing twice is harmless";
        // A write after close must fail rather than reopen the file.
        EXPECT_FALSE(moved.write_all("late").ok());
    }
    const std::string body = test::read_text(path);
    // 300 * 1024 + 3 = 307203 bytes, with none of the 1000 earlier bytes left over.
    EXPECT_EQ(body.size(), 300u * 1024 + 3);
    // "zend" covers the boundary between the two writes, so neither was cut short.
    EXPECT_EQ(body.substr(body.size() - 4), "zend");

    const std::string copy = dir.file("settings.json.corrupt");
    test::write_text(copy, "old old old old old");
    ASSERT_TRUE(copy_file(path, copy).ok());
    EXPECT_EQ(test::read_text(copy), body) << "the copy replaces what was there";
    ASSERT_TRUE(remove_file(copy).ok());
    EXPECT_FALSE(exists(copy));
}

TEST(WinFs, CanonicalPathIsAbsoluteWithoutVerbatimPrefix) {
    test::TempDir dir;
    const std::string folder = path_join(dir.path(), kJoao);
    ASSERT_TRUE(create_dirs(folder).ok());
    const std::string file = path_join(folder, "ffmpeg.exe");
    test::write_text(file, "x");

    auto direct = canonical_path(file);
    ASSERT_TRUE(direct.has_value());
    // rfind with position 0 tests only for a leading "\\?\" prefix, so the path must not start
    // with it.
    EXPECT_NE(direct->rfind("\\\\?\\", 0), 0u) << *direct;
    EXPECT_EQ(path_file_name(*direct), "ffmpeg.exe");
    EXPECT_EQ(path_file_name(path_parent(*direct)), kJoao);
    // A drive letter followed by ':' confirms an absolute drive path.
    EXPECT_EQ(direct->at(1), ':') << *direct;

    for (const std::string& other : {folder + "\\.\\ffmpeg.exe", folder + "\\..\\" + kJoao + "\\ffmpeg.exe",
                                     folder + "/ffmpeg.exe"}) {
        // Paths using ".", ".." or a forward slash must all resolve to the same canonical string.
        EXPECT_EQ(canonical_path(other), direct) << other;
    }
    // A path that does not exist gives no value, so canonical_path needs an existing file.
    EXPECT_FALSE(canonical_path(path_join(folder, "missing.exe")).has_value());
}

TEST(WinFs, CurrentExecutableAndFolder) {
    auto exe = current_exe_path();
    ASSERT_TRUE(exe.has_value());
    // The expected file name is that of the test executable itself.
    EXPECT_EQ(path_file_name(*exe), "mirevolt_win_tests.exe");
    EXPECT_TRUE(is_file(*exe));
    EXPECT_TRUE(is_dir(current_dir()));
}

}  // namespace
}  // namespace mv::platform
