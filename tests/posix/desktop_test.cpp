/*
 * Checks the desktop commands by recording what each would launch instead of launching it. Each
 * test drains the recorded requests with take_requests, calls a command through a CommandBench,
 * then drains again and compares the argv, environment and verbatim flag with what it expects. The
 * recorder outlives each test, so the opening drain keeps earlier requests out of the counts. The
 * last test checks that the recorder itself keeps only a bounded history.
 */
#include <gtest/gtest.h>

#include "json/write.h"
#include "platform/desktop.h"
#include "platform/fs.h"
#include "support/command_support.h"

namespace mv {
namespace {

using platform::desktop::take_requests;

using test::path_args;

// Explorer splits its own line at commas outside quotes: the folder stands there in quotes, whether or not
// it holds a space.
TEST(DesktopCommands, OpenFolderCreatesTheFolderAndHandsItToExplorerUnchanged) {
    // The names hold a comma, quotes and a space, then a comma alone, then a plain word; all three
    // must reach Explorer wrapped in quotes in the same way.
    for (const char* name : {"Pasta, nova 'x'/Sub", "Clips,2024", "Clipes"}) {
        test::CommandBench bench;
        take_requests();
        const std::string folder = bench.env().dir().file(name);
        auto seen = bench.call("open_folder", path_args(folder));
        ASSERT_TRUE(seen.ok) << seen.text;
        EXPECT_EQ(seen.text, "null");
        EXPECT_TRUE(platform::is_dir(folder)) << name;
        const auto requests = take_requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].launch.argv, (std::vector<std::string>{"explorer.exe", "\"" + folder + "\""})) << name;
        EXPECT_TRUE(requests[0].launch.verbatim) << name;
    }
}

TEST(DesktopCommands, ClipboardGetsTheFileThroughTheEnvironmentNeverTheScript) {
    test::CommandBench bench;
    take_requests();
    // The path holds a curly apostrophe and shell-like text; it must reach the environment
    // variable byte for byte while the command line stays fixed.
    const std::string clip = platform::path_join(bench.clips_dir(), "Assassin\u2019s Creed '; rm -rf ~; '/a.mp4");
    platform::create_dirs(platform::path_parent(clip));
    test::write_text(clip, "x");

    auto seen = bench.call("copy_file_to_clipboard", path_args(clip));
    ASSERT_TRUE(seen.ok) << seen.text;
    const auto requests = take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].clipboard, clip);
    EXPECT_EQ(requests[0].launch.argv,
              (std::vector<std::string>{"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                                        "Set-Clipboard -LiteralPath $env:MIREVOLT_CLIPBOARD_PATH"}));
    EXPECT_EQ(requests[0].launch.env,
              (std::vector<std::pair<std::string, std::string>>{{"MIREVOLT_CLIPBOARD_PATH", clip}}));

    // The failure switch is turned off again before any check runs, so later calls in this process
    // see a working clipboard.
    platform::desktop::set_clipboard_fails(true);
    seen = bench.call("copy_file_to_clipboard", path_args(clip));
    platform::desktop::set_clipboard_fails(false);
    EXPECT_FALSE(seen.ok);
    EXPECT_EQ(seen.text, "Não foi possível copiar o arquivo.");
}

// Turns every '/' into '\', so "/c/a.mp4" becomes "\c\a.mp4"; other characters stay as they are.
std::string windows_separators(std::string path) {
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
}

TEST(DesktopCommands, OpenClipRevealsOnlyFilesInsideTheClipsFolder) {
    test::CommandBench bench;
    take_requests();
    const std::string clip = platform::path_join(platform::path_join(bench.clips_dir(), ".share"), "a, b_8.mp4");
    const std::string other = platform::path_join(bench.clips_dir(), "notas.txt");
    platform::create_dirs(platform::path_parent(clip));
    test::write_text(clip, "x");
    test::write_text(other, "x");

    // Explorer gets "\" separators and the path in quotes, so that the comma and the space survive
    // its own reading of the line; opening is for clip videos only.
    struct Case {
        std::string path;
        bool reveal;
        std::string argument;  // empty: refused
    };
    const std::string shown = windows_separators(clip);
    // The cases cover a clip in a subfolder, a non-video file that may be revealed but not opened,
    // the clips folder itself, a sibling folder whose path only begins with the clips folder's,
    // and a file that does not exist.
    const Case cases[] = {
        {clip, true, "/select,\"" + shown + "\""},
        {clip, false, "\"" + shown + "\""},
        {other, true, "/select,\"" + windows_separators(other) + "\""},
        {other, false, ""},
        {bench.clips_dir(), true, ""},
        {bench.clips_dir() + "2/a.mp4", true, ""},
        {clip + "x", true, ""},
    };
    for (const auto& c : cases) {
        std::string args = path_args(c.path);
        // path_args ends with the object's closing brace; dropping it lets the reveal field join
        // the same JSON object.
        args.pop_back();
        args += c.reveal ? R"(,"reveal":true})" : R"(,"reveal":false})";
        auto seen = bench.call("open_clip", args);
        const auto requests = take_requests();
        // A refused path must give the not-found text and launch nothing.
        if (c.argument.empty()) {
            EXPECT_EQ(seen.text, "Clipe não encontrado.") << c.path;
            EXPECT_TRUE(requests.empty()) << c.path;
            continue;
        }
        ASSERT_TRUE(seen.ok) << seen.text;
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].launch.argv, (std::vector<std::string>{"explorer.exe", c.argument}));
        EXPECT_TRUE(requests[0].launch.verbatim);
    }
}

// A program that runs for weeks asks without end: the stand-in keeps only the latest requests.
TEST(DesktopStandIn, KeepsOnlyTheLatestRequests) {
    take_requests();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(platform::desktop::open_in_explorer("/pasta/" + std::to_string(i)));
        ASSERT_TRUE(platform::desktop::copy_file_to_clipboard("/clipe/" + std::to_string(i)));
    }
    const auto requests = take_requests();
    // 1000 rounds make 2000 requests; keeping 64 leaves rounds 968 to 999, each a folder then a
    // clipboard request, so the oldest kept is folder 968 and the newest clipboard 999.
    ASSERT_EQ(requests.size(), 64u);
    EXPECT_EQ(requests.front().launch.argv.back(), "\"/pasta/968\"");
    EXPECT_EQ(requests.back().clipboard, "/clipe/999");
    // Taking the requests empties the record, so a second call returns nothing.
    EXPECT_TRUE(take_requests().empty());
}

}  // namespace
}  // namespace mv
