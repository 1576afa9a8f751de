/*
 * Checks that the tray notice after an automatic cleanup counts only the clips actually removed
 * and names the size limit in gigabytes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "clips/clips.h"
#include "platform/fs.h"
#include "platform/posix/tray_recorder.h"
#include "support/command_support.h"

namespace mv {
namespace {

TEST(CleanupNotice, CountsOnlyTheRemovalsAndNamesTheLimit) {
    test::CommandBench bench;
    // The oldest victim is a folder with a clip's name: it cannot be removed and is not counted.
    platform::create_dirs(bench.in_clips({"Jogo", "pasta.mp4"}));
    // Dated at 500 s, before every clip, so the cleanup tries this folder first; failing to remove
    // it must not add to the count.
    std::filesystem::last_write_time(bench.in_clips({"Jogo", "pasta.mp4"}),
                                     std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(500))));
    // 0.8 + 0.9 + 0.9 = 2.6 GB against a 1 GB limit: removing a (oldest) then b leaves 0.9 GB, so
    // exactly two removals and c stays.
    test::place_clip(bench.in_clips({"Jogo", "a.mp4"}), 800'000'000, 1000);
    test::place_clip(bench.in_clips({"Jogo", "b.mp4"}), 900'000'000, 2000);
    test::place_clip(bench.in_clips({"Jogo", "c.mp4"}), 900'000'000, 3000);
    bench.state().settings.with([](Settings& s) {
        s.storage.auto_cleanup = true;
        s.storage.max_gb = 1;
    });
    // Compared against the count before the run so that notices already in the list do not matter;
    // exactly one new notice is expected.
    const auto before = platform::tray::shown_notifications().size();
    run_auto_cleanup(bench.app());
    const auto shown = platform::tray::shown_notifications();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back().second,
              "Limpeza automática: 2 clipe(s) antigo(s) removido(s) para manter a pasta abaixo de 1 GB.");
    EXPECT_TRUE(platform::exists(bench.in_clips({"Jogo", "c.mp4"})));
    EXPECT_TRUE(platform::is_dir(bench.in_clips({"Jogo", "pasta.mp4"})));
    EXPECT_FALSE(platform::exists(bench.in_clips({"Jogo", "a.mp4"})));
}

}  // namespace
}  // namespace mv
