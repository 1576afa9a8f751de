#include <gtest/gtest.h>

#include "json/write.h"
#include "platform/desktop.h"
#include "platform/fs.h"
#include "support/command_support.h"

namespace mv {
namespace {

using platform::desktop::take_requests;

using test::path_args;

std::string reveal_args(const std::string& path) {
    std::string out = path_args(path);
    out.pop_back();
    return out + R"(,"reveal":true})";
}

TEST(DesktopCommands, OpenFolderCreatesTheFolderAndHandsItToExplorerUnchanged) {
    test::CommandBench bench;
    take_requests();
    const std::string folder = bench.env().dir().file("Pasta, nova 'x'/Sub");
    auto seen = bench.call("open_folder", path_args(folder));
    ASSERT_TRUE(seen.ok) << seen.text;
    EXPECT_EQ(seen.text, "null");
    EXPECT_TRUE(platform::is_dir(folder));
    const auto requests = take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].launch.argv, (std::vector<std::string>{"explorer.exe", folder}));
}

TEST(DesktopCommands, ClipboardGetsTheFileThroughTheEnvironmentNeverTheScript) {
    test::CommandBench bench;
    take_requests();
    const std::string clip = platform::path_join(bench.clips_dir(), "Assassin\u2019s Creed '; rm -rf /; '/a.mp4");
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

    platform::desktop::set_clipboard_fails(true);
    seen = bench.call("copy_file_to_clipboard", path_args(clip));
    platform::desktop::set_clipboard_fails(false);
    EXPECT_FALSE(seen.ok);
    EXPECT_EQ(seen.text, "Não foi possível copiar o arquivo.");
}

TEST(DesktopCommands, OpenClipRevealsOnlyFilesInsideTheClipsFolder) {
    test::CommandBench bench;
    take_requests();
    const std::string clip = platform::path_join(platform::path_join(bench.clips_dir(), ".share"), "a_8.mp4");
    platform::create_dirs(platform::path_parent(clip));
    test::write_text(clip, "x");
    auto seen = bench.call("open_clip", reveal_args(clip));
    ASSERT_TRUE(seen.ok) << seen.text;
    const auto requests = take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].launch.argv, (std::vector<std::string>{"explorer.exe", "/select," + clip}));

    for (const std::string& refused : {bench.clips_dir(), bench.clips_dir() + "2/a.mp4", clip + "x"}) {
        EXPECT_EQ(bench.call("open_clip", reveal_args(refused)).text, "Clipe não encontrado.") << refused;
    }
    EXPECT_TRUE(take_requests().empty());
}

}  // namespace
}  // namespace mv
