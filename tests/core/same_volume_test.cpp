// Whether two paths lie on one volume: a recording's copy leaves the ring room only where both share
// its disk, so a wrong answer either fills the buffer's disk or holds the copy back for nothing.
#include <gtest/gtest.h>

#include "platform/disk.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace mv {
namespace {

TEST(SameVolume, PathsOfOneFolderShareItsVolumeAndAMissingPathIsNoAnswer) {
    test::TempDir dir;
    const std::string folder = dir.file("buffer");
    ASSERT_TRUE(platform::create_dirs(platform::path_join(folder, "rec")));
    test::write_text(platform::path_join(folder, "seg000.ts"), "x");
    EXPECT_TRUE(platform::same_volume(folder, platform::path_join(folder, "rec")));
    EXPECT_TRUE(platform::same_volume(platform::path_join(folder, "seg000.ts"), platform::path_join(folder, "rec")));
    EXPECT_FALSE(platform::same_volume(folder, platform::path_join(folder, "nada")));
    EXPECT_FALSE(platform::same_volume(platform::path_join(folder, "nada"), folder));
#ifndef _WIN32
    // Another file system mounted in the same tree.
    if (platform::exists("/proc/self")) {
        EXPECT_FALSE(platform::same_volume(folder, "/proc/self"));
    }
#endif
}

}  // namespace
}  // namespace mv
