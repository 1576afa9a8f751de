/*
 * Windows tests of file removal and directory listing. Removal clears a read-only file but refuses
 * a folder, even one named like a clip. A listing gives each entry its joined path, size and
 * modification time, leaves out "." and "..", and gives no value for a missing folder.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/dir.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

TEST(WinDir, AReadOnlyFileIsRemovedAFolderIsNot) {
    test::TempDir dir;
    const std::string file = dir.file("velho.mp4");
    test::write_text(file, "x");
    // Widens each byte separately, which is only correct for an ASCII path.
    const std::wstring wide(file.begin(), file.end());
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(remove_file_even_read_only(file));
    EXPECT_FALSE(exists(file));

    const std::string folder = dir.file("pasta.mp4");
    ASSERT_TRUE(create_dirs(folder));
    EXPECT_FALSE(remove_file_even_read_only(folder));
    EXPECT_TRUE(is_dir(folder));
}

TEST(WinDir, ListingCarriesSizesAndTimesAndSkipsDots) {
    test::TempDir dir;
    test::write_text(dir.file("a.mp4"), "12345");
    create_dirs(dir.file("Jogo"));
    auto entries = list_dir(dir.path());
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2u);
    for (const auto& e : *entries) {
        EXPECT_EQ(e.path, path_join(dir.path(), e.name));
        // The modification time must be filled in, not left at zero.
        EXPECT_GT(e.modified, 1'600'000'000u);
        if (e.name == "a.mp4") {
            EXPECT_EQ(e.bytes, 5u);
        }
    }
    // A missing folder gives no value at all, not an empty list.
    EXPECT_FALSE(list_dir(dir.file("nada")).has_value());
}

}  // namespace
}  // namespace mv::platform
