// The page's commands on a data folder whose disk is full, missing or closed to the program: the
// answer says in Portuguese what failed and why.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include "platform/fs.h"
#include "settings/settings_file.h"
#include "support/command_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

TEST(CommandFailures, AFavouriteOnAFullDiskSaysWhatFailedAndThatTheDiskIsFull) {
    test::CommandBench bench;
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    test::place_clip(clip, 10, 1000);
    const std::string data = platform::path_parent(settings_path());
    ASSERT_TRUE(platform::create_dirs(data));
    if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no permission to mount a small file system";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{data};
    // Filled to its last block.
    (void)platform::append_file(platform::path_join(data, "enchimento"), std::string(64 * 1024, 'x'));

    auto seen = bench.call("toggle_favorite", test::path_args(clip));
    EXPECT_FALSE(seen.ok);
    EXPECT_TRUE(seen.text.starts_with("Não foi possível salvar o favorito: disco cheio (os error ")) << seen.text;
}

}  // namespace
}  // namespace mv
