// A game folder that is a directory link on Windows: listed, playable by the page, and never a
// victim of the cleanup, whose limit is about what really lies in the clips folder.
#include <gtest/gtest.h>

#include <windows.h>

#include "clips/clips.h"
#include "interface/interface.h"
#include "platform/dir.h"
#include "platform/fs.h"
#include "platform/win32/utf16.h"
#include "support/command_support.h"

namespace mv {
namespace {

TEST(WinClipLinks, ALinkedGameFolderIsListedPlayableAndNeverCleaned) {
    test::CommandBench bench;
    const std::string outside = bench.env().dir().file("fora\\Jogo");
    test::place_clip(outside + "\\antigo.mp4", 2'000'000'000, 100);
    test::place_clip(bench.in_clips({"Real", "novo.mp4"}), 300'000'000, 5000);
    const std::string link = bench.in_clips({"Jogo"});
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (!CreateSymbolicLinkW(platform::win32::to_wide(link).c_str(), platform::win32::to_wide(outside).c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged)) {
        GTEST_SKIP() << "no directory links here (error " << GetLastError() << ")";
    }
    // Wine makes the link but does not follow it.
    if (!platform::is_dir(link)) GTEST_SKIP() << "directory links are made here but not followed";

    auto entries = platform::list_dir(bench.clips_dir());
    ASSERT_TRUE(entries.has_value());
    for (const auto& e : *entries) EXPECT_EQ(e.link, e.name == "Jogo") << e.name;

    const std::string linked = bench.in_clips({"Jogo", "antigo.mp4"});
    const auto listed = collect_clips(bench.clips_dir());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].path, linked);
    EXPECT_TRUE(listed[1].outside);
    EXPECT_FALSE(listed[0].outside);

    update_asset_scope(bench.app(), bench.clips_dir());
    EXPECT_TRUE(page_may_read(linked));
    bench.state().settings.with([](Settings& s) {
        s.storage.auto_cleanup = true;
        s.storage.max_gb = 1;
    });
    run_auto_cleanup(bench.app());
    EXPECT_TRUE(platform::exists(outside + "\\antigo.mp4"));
    EXPECT_TRUE(platform::exists(bench.in_clips({"Real", "novo.mp4"})));
}

}  // namespace
}  // namespace mv
