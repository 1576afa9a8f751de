#include <gtest/gtest.h>

#include <filesystem>

#include "clips/clips.h"
#include "log.h"
#include "support/test_support.h"

namespace mv {
namespace {

// The build puts a copy of FFmpeg beside the test program, where the library looks for it.
TEST(FfmpegRun, TrueOnlyForExitCodeZeroAndNothingLogged) {
    test::ScopedAppEnv env;
    auto command = ffmpeg_command();
    ASSERT_TRUE(command.ok()) << command.error();
    EXPECT_EQ(command->priority, platform::Priority::below_normal);
    EXPECT_FALSE(command->stdin_pipe);

    // A private copy runs: the program tests started beside this one end leftover processes of the
    // copy beside the program at their start, and would end this run with them.
    const std::string own_copy = env.dir().file("ffmpeg-copy");
    std::filesystem::copy_file(command->argv[0], own_copy);
    auto own = *command;
    own.argv[0] = own_copy;

    auto version = own;
    version.argv.insert(version.argv.end(), {"-hide_banner", "-version"});
    EXPECT_TRUE(run_ffmpeg_task(version));

    auto broken = own;
    broken.argv.insert(broken.argv.end(), {"-hide_banner", "-i", env.dir().file("nada.mp4")});
    EXPECT_FALSE(run_ffmpeg_task(broken));

    auto missing = *command;
    missing.argv[0] = env.dir().file("ffmpeg");
    EXPECT_FALSE(run_ffmpeg_task(missing));
    EXPECT_FALSE(test::log_has("ffmpeg"));
}

}  // namespace
}  // namespace mv
