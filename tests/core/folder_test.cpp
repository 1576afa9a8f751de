// Removing a folder only while it is empty: what the start-up cleanup of kept recordings leans on so
// that a folder still holding anything is never taken with it.
#include <gtest/gtest.h>

#include <functional>

#include "platform/folder.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace mv {
namespace {

TEST(RemoveEmptyFolder, RemovesOnlyAnEmptyFolderAndLeavesEverythingElseInPlace) {
    struct Case {
        const char* name;
        std::function<void(const std::string& folder)> fill;  // nothing: the folder is not made at all
        bool removed;
        const char* stays;  // what must still be there afterwards, inside the folder
    };
    const Case cases[] = {
        {"empty", [](const std::string&) {}, true, nullptr},
        {"holding a file", [](const std::string& f) { test::write_text(platform::path_join(f, "a.jpg"), "foto"); },
         false, "a.jpg"},
        {"holding an empty folder",
         [](const std::string& f) { ASSERT_TRUE(platform::create_dirs(platform::path_join(f, "vazia"))); }, false,
         "vazia"},
        {"missing", nullptr, false, nullptr},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file(c.name);
        if (c.fill) {
            ASSERT_TRUE(platform::create_dirs(folder));
            c.fill(folder);
        }
        const Status status = platform::remove_empty_folder(folder);
        EXPECT_EQ(static_cast<bool>(status), c.removed);
        if (!c.removed) {
            EXPECT_FALSE(status.error().empty());
        }
        EXPECT_EQ(platform::exists(folder), c.fill && !c.removed);
        if (c.stays) {
            EXPECT_TRUE(platform::exists(platform::path_join(folder, c.stays)));
            if (std::string(c.stays) == "a.jpg") {
                EXPECT_EQ(test::read_text(platform::path_join(folder, c.stays)), "foto");
            }
        }
    }
}

}  // namespace
}  // namespace mv
