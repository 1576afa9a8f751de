/*
 * Windows tests of the desktop launches (Explorer, and the PowerShell clipboard copy), of the full
 * paths given to system programs, of full-path checks, of clip path resolution and of disk space.
 * Most tests keep a launch's arguments, environment and verbatim flag but start the echo test
 * child instead of its program, so what the child prints is what the real program would receive.
 * One test plants copies of the child under system program names, changes the current folder and
 * the search path, and restores the folder before checking which programs ran.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "capture/audio_plan.h"
#include "clips/clips.h"
#include "platform/desktop.h"
#include "platform/dir.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system_programs.h"
#include "platform/win32/utf16.h"
#include "support/command_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using platform::ProcessOptions;
namespace desktop = platform::desktop;

// Starts the launch with the echo child in place of its program (`mode` first) and reads what it printed.
std::vector<std::string> echo(const desktop::Launch& launch, std::vector<std::string> mode) {
    ProcessOptions o;
    o.argv = {test::built_program("mirevolt_test_child")};
    o.argv.insert(o.argv.end(), mode.begin(), mode.end());
    // Skips argv[0], the program's own path, so the child receives the mode words followed by only
    // the launch's arguments.
    o.argv.insert(o.argv.end(), launch.argv.begin() + 1, launch.argv.end());
    o.env = launch.env;
    // Passes on the verbatim flag so the child's command line is built exactly as it would be for
    // the real program.
    o.args_verbatim = launch.verbatim;
    o.stdout_pipe = true;
    auto p = platform::start_process(o);
    if (!p) {
        // A failed start records a failure and returns an empty list, so the caller's comparison
        // fails instead of reading a missing process.
        ADD_FAILURE() << p.error();
        return {};
    }
    const std::string out = p->read_stdout_all();
    EXPECT_EQ(p->wait_for(30s), 0);
    return test::from_hex_lines(out);
}

// The system's folders as the system names them.
std::string windows_folder() {
    wchar_t buf[MAX_PATH];
    // The call returns the length without the terminator, so the string stops at `n`. If the call
    // fails, `n` is 0 and the result is empty.
    const UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
    return platform::win32::to_utf8(std::wstring(buf, n));
}
std::string system_folder() {
    wchar_t buf[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    return platform::win32::to_utf8(std::wstring(buf, n));
}

// Curly and straight quotes, commas, spaces, a trailing backslash, a UNC share and text that
// PowerShell would read as commands: each of these must reach the program as one unchanged
// argument.
const char* const kAwkwardPaths[] = {
    "C:\\Clipes\\Assassin\u2019s Creed\\a.mp4",
    "C:\\Clipes\\It\u2018s \u201Bodd\u201A\\b.mp4",
    "C:\\Clipes\\O'Brien's, \"Game\"\\c d.mp4",
    "C:\\Clipes\\x'; Remove-Item -Recurse C:\\ ; '\\d.mp4",
    "C:\\Pasta com espa\u00E7o\\",
    "\\\\nas\\v\u00EDdeos\\Clipes\\",
    "D:\\Clips,2024",
};

TEST(WinDesktop, ExplorerArgumentsArriveUnchanged) {
    for (const std::string path : kAwkwardPaths) {
        // Each path is tried both bare and as the argument of Explorer's /select switch.
        for (const std::string& argument : {path, "/select," + path}) {
            const auto launch = desktop::explorer_launch(argument);
            ASSERT_EQ(launch.argv.size(), 2u);
            EXPECT_EQ(launch.argv[0], windows_folder() + "\\explorer.exe");
            EXPECT_EQ(echo(launch, {"args"}), std::vector<std::string>{argument});
        }
    }
}

// Explorer reads its line itself and splits it at commas outside quotes: the folder or the clip's path
// must stand on the line in quotes (a clip's with "\" separators), exactly as built.
TEST(WinDesktop, ExplorerLinesKeepCommasAndSpacesInsideQuotes) {
    enum class Open { folder, reveal, file };
    struct Case {
        const char* path;
        Open open;
        const char* argument;
    };
    // Example: "C:\Pasta com espaço\" ends in a backslash, so the expected argument doubles it
    // before the closing quote; otherwise it would escape the quote. "C:/Clipes/Jogo/a.mp4" is
    // expected with backslashes.
    const Case cases[] = {
        {"D:\\Clips,2024", Open::folder, "\"D:\\Clips,2024\""},
        {"D:\\Clipes", Open::folder, "\"D:\\Clipes\""},
        {"C:\\Pasta com espa\u00E7o\\", Open::folder, "\"C:\\Pasta com espa\u00E7o\\\\\""},
        {"\\\\nas\\Clipes,x", Open::folder, "\"\\\\nas\\Clipes,x\""},
        {"C:\\Clipes\\Jogo, o retorno\\a b, c.mp4", Open::reveal, "/select,\"C:\\Clipes\\Jogo, o retorno\\a b, c.mp4\""},
        {"C:/Clipes/Jogo/a.mp4", Open::reveal, "/select,\"C:\\Clipes\\Jogo\\a.mp4\""},
        {"C:\\Clipes\\Assassin\u2019s Creed\\x,y.mkv", Open::file, "\"C:\\Clipes\\Assassin\u2019s Creed\\x,y.mkv\""},
    };
    for (const auto& c : cases) {
        const auto launch = c.open == Open::folder ? desktop::explorer_launch(c.path)
                                                   : desktop::explorer_file_launch(c.path, c.open == Open::reveal);
        ASSERT_EQ(launch.argv.size(), 2u);
        EXPECT_EQ(launch.argv[0], windows_folder() + "\\explorer.exe");
        ProcessOptions o;
        // In "line" mode the child prints its whole raw command line. Only the tail is compared,
        // because the head holds the child's own path.
        o.argv = {test::built_program("mirevolt_test_child"), "line", launch.argv[1]};
        o.args_verbatim = launch.verbatim;
        o.stdout_pipe = true;
        auto p = platform::start_process(o);
        ASSERT_TRUE(p.ok()) << p.error();
        const auto lines = test::from_hex_lines(p->read_stdout_all());
        EXPECT_EQ(p->wait_for(30s), 0);
        ASSERT_EQ(lines.size(), 1u);
        // For "D:\Clips,2024" the expected tail is ` line "D:\Clips,2024"`, that is, the mode word
        // followed by the argument exactly as built.
        const std::string tail = std::string(" line ") + c.argument;
        // Checks the length first so that `substr` never starts before the beginning of a shorter
        // line.
        ASSERT_GE(lines[0].size(), tail.size());
        EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << c.path << ": " << lines[0];
    }
}

TEST(WinDesktop, PowerShellGetsAFixedScriptAndThePathOnlyInItsEnvironment) {
    for (const std::string path : kAwkwardPaths) {
        const auto launch = desktop::clipboard_launch(path);
        EXPECT_EQ(launch.argv[0], system_folder() + "\\WindowsPowerShell\\v1.0\\powershell.exe");
        const std::vector<std::string> args(launch.argv.begin() + 1, launch.argv.end());
        EXPECT_EQ(echo(launch, {"args"}), args);
        EXPECT_EQ(args.back(), "Set-Clipboard -LiteralPath $env:MIREVOLT_CLIPBOARD_PATH");
        // `echo` drops this argv[0], so the child in "env" mode gets only the variable's name. It
        // prints that variable's value from the launch's environment, which must equal the path.
        const desktop::Launch read_var{{"powershell.exe", desktop::kClipboardPathVar}, launch.env};
        EXPECT_EQ(echo(read_var, {"env"}), std::vector<std::string>{path});
    }
}

// Copies of the echo child named reg.exe, explorer.exe and powershell.exe lie in the current folder and
// first on the search path, where a start by bare name finds them before the system's own: the program's
// starts of those three take the system's by full path, so the copies never run.
TEST(WinDesktop, SystemProgramsStartByFullPathNeverAPlantedCopy) {
    EXPECT_EQ(platform::system_program_path(platform::SystemProgram::reg), system_folder() + "\\reg.exe");
    EXPECT_EQ(platform::system_program_path(platform::SystemProgram::explorer), windows_folder() + "\\explorer.exe");
    EXPECT_EQ(platform::system_program_path(platform::SystemProgram::powershell),
              system_folder() + "\\WindowsPowerShell\\v1.0\\powershell.exe");
    for (auto program : {platform::SystemProgram::reg, platform::SystemProgram::explorer,
                         platform::SystemProgram::powershell}) {
        EXPECT_TRUE(platform::is_file(platform::system_program_path(program)));
    }

    test::TempDir dir;
    for (const char* name : {"reg.exe", "explorer.exe", "powershell.exe"}) {
        ASSERT_TRUE(platform::copy_file(test::built_program("mirevolt_test_child"), dir.file(name)));
    }
    const std::string started = dir.file("started.txt");
    const std::string folder = dir.file("pasta");
    ASSERT_TRUE(platform::create_dirs(folder));
    test::write_text(dir.file("clip.mp4"), "x");
    test::ScopedEnv record("MIREVOLT_CHILD_LINE_FILE", started);
    // Puts the temp folder, which holds the planted copies, first on the search path.
    test::ScopedEnv path("PATH", dir.path() + ";" + platform::get_env("PATH").value);
    const std::string previous = platform::current_dir();
    ASSERT_TRUE(SetCurrentDirectoryW(platform::win32::to_wide(dir.path()).c_str()));

    // The fixture at work: a bare name starts the planted copy.
    auto bare = platform::start_process(platform::ProcessOptions{{"reg", "query"}});
    ASSERT_TRUE(bare.ok()) << bare.error();
    bare->wait_for(30s);
    const auto bare_lines = test::from_hex_lines(test::read_text(started));
    // The copies record their command line in started.txt. A single line "reg query" shows that
    // the bare name reached the copy.
    ASSERT_EQ(bare_lines.size(), 1u) << "the system did not look in the current folder";
    EXPECT_EQ(bare_lines[0], "reg query");
    // The file is deleted so that the final check sees only what the starts that follow would
    // write.
    ASSERT_TRUE(platform::remove_file(started));

    const std::string id = "{0.0.0.00000000}.{00000000-1111-2222-3333-444444444444}";
    // An id that matches no device comes back unchanged.
    EXPECT_EQ(device_friendly_name(id), id);
    (void)desktop::copy_file_to_clipboard(dir.file("clip.mp4"));  // PowerShell under Wine is a stub
    EXPECT_TRUE(desktop::open_in_explorer(folder).ok());
    // The Explorer started is the system's; it is ended here, as nobody waits for it.
    std::optional<std::string> explorer_image;
    // Polls for up to 10 s for an explorer.exe whose parent is this process, comparing names
    // case-insensitively. It records that process's image path, then ends it.
    test::wait_until([&] {
        for (const auto& p : platform::process_snapshot().value_or(std::vector<platform::ProcessEntry>{})) {
            if (p.parent_pid != platform::current_pid() ||
                CompareStringOrdinal(platform::win32::to_wide(p.exe_name).c_str(), -1, L"explorer.exe", -1, TRUE) !=
                    CSTR_EQUAL)
                continue;
            explorer_image = platform::process_image_path(p.pid);
            platform::terminate_process(p.pid, 0);
            return true;
        }
        return false;
    }, 10s);
    // Restores the folder before the recorded starts are checked.
    SetCurrentDirectoryW(platform::win32::to_wide(previous).c_str());

    EXPECT_EQ(test::read_text(started), "") << "a planted copy was started";
    // Wine runs its built-in Explorer from the System folder.
    ASSERT_TRUE(explorer_image.has_value());
    const auto same = [](const std::string& a, const std::string& b) {
        return CompareStringOrdinal(platform::win32::to_wide(a).c_str(), -1, platform::win32::to_wide(b).c_str(), -1,
                                    TRUE) == CSTR_EQUAL;
    };
    EXPECT_TRUE(same(*explorer_image, windows_folder() + "\\explorer.exe") ||
                same(*explorer_image, system_folder() + "\\explorer.exe"))
        << *explorer_image;
}

TEST(WinDesktop, ExplorerSwitchesAndFullPaths) {
    for (const char* full : {"C:\\Clipes", "c:/Clipes", "\\\\nas\\v", "//nas/v", "\\\\?\\C:\\Clipes"}) {
        EXPECT_TRUE(platform::is_full_path(full)) << full;
    }
    for (const char* relative : {"Clipes", "\\Clipes", "/Clipes", "C:Clipes", "C:", "", " C:\\x", "1:\\x"}) {
        EXPECT_FALSE(platform::is_full_path(relative)) << relative;
    }
    // A leading "//" or "," counts as something Explorer would read as a switch; a plain drive
    // path does not.
    EXPECT_TRUE(desktop::explorer_reads_as_switch("//nas/v"));
    EXPECT_TRUE(desktop::explorer_reads_as_switch(",C:\\x"));
    EXPECT_FALSE(desktop::explorer_reads_as_switch("C:\\x"));
}

TEST(WinClipPaths, ResolveAcceptsTheSeparatorsAndDriveCaseOfTheSameFile) {
    test::CommandBench bench;
    const std::string clips = bench.clips_dir();
    // The path must start with a drive letter so that its case can be flipped below.
    ASSERT_TRUE(clips.size() > 3 && clips[1] == ':') << clips;
    const std::string clip = clips + "\\Jogo\\a.mp4";
    platform::create_dirs(clips + "\\Jogo");
    test::write_text(clip, "x");

    std::string slashes = clip;
    for (char& c : slashes) c = c == '\\' ? '/' : c;
    std::string other_drive_case = clip;
    // XOR with 0x20 flips the case of an ASCII letter, so 'C' becomes 'c'.
    other_drive_case[0] = static_cast<char>(other_drive_case[0] ^ 0x20);
    // Every spelling of the same file, including doubled separators and ".", resolves and is given
    // back exactly as written.
    for (const std::string& path : {clip, slashes, other_drive_case, clips + "\\\\Jogo\\.\\a.mp4"}) {
        auto resolved = resolve_clip(bench.app(), path);
        ASSERT_TRUE(resolved.ok()) << path;
        EXPECT_EQ(*resolved, path);
    }
    // The long-path prefix is refused while the clips folder is in the plain form.
    EXPECT_FALSE(resolve_clip(bench.app(), "\\\\?\\" + clip).ok());

    // A clips folder in the long-path form accepts long-path clips only.
    bench.state().settings.with([&](Settings& s) { s.storage.clips_dir = "\\\\?\\" + clips; });
    EXPECT_TRUE(resolve_clip(bench.app(), "\\\\?\\" + clip).ok());
    EXPECT_FALSE(resolve_clip(bench.app(), clip).ok());
}

TEST(WinClipPaths, DiskSpaceOfAMissingFolderOnAnExistingDriveAndOfNoDrive) {
    test::TempDir dir;
    const std::string folder = dir.file("ainda\\nao");
    // The folder does not exist yet; asking for its space leaves it created.
    const auto space = disk_space_gb(folder);
    ASSERT_TRUE(space.has_value());
    EXPECT_TRUE(platform::is_dir(folder));
    EXPECT_GT(space->second, 0.0);
    // The pair's second value, the total, is at least its first.
    EXPECT_GE(space->second, space->first);
    EXPECT_FALSE(disk_space_gb("Q:\\Clipes").has_value());
}

}  // namespace
}  // namespace mv
