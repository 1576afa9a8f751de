#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/instance.h"
#include "platform/shell.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

// The name belongs to the socket, so a second claim from this same process finds it taken exactly
// as a second process would, and goes through the socket to the first.
TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
    struct Case {
        const char* name;
        std::size_t depth;  // nested folders to make the path long
        bool delete_folder;  // the data folder is removed while the first start runs
    } cases[] = {
        {"data folder deleted from under the first start", 0, true},
        {"folder deeper than a socket path could be", 6, false},
    };
    for (const Case& c : cases) {
        test::TempDir tmp;
        std::string data_dir = tmp.file("Local");
        for (std::size_t i = 0; i < c.depth; ++i) data_dir = path_join(data_dir, std::string(20, 'd'));
        data_dir = path_join(data_dir, "Mirevolt");
        std::vector<std::vector<std::string>> calls;
        std::string seen_cwd;
        InstanceRole first = claim_single_instance(data_dir, {"mirevolt"}, "/home/first",
                                                   [&](std::vector<std::string> args, std::string cwd) {
                                                       calls.push_back(std::move(args));
                                                       seen_cwd = std::move(cwd);
                                                   });
        ASSERT_EQ(first, InstanceRole::first) << c.name;
        if (c.delete_folder) {
            ASSERT_TRUE(remove_dir_all(tmp.file("Local")).ok());
            ASSERT_FALSE(exists(data_dir));
        }

        const std::vector<std::string> args = {"mirevolt", "--minimized", "", "Jogo \xC3\x81udio"};
        InstanceRole second = claim_single_instance(data_dir, args, "/home/second w\xC3\xA1",
                                                    [](std::vector<std::string>, std::string) {
                                                        ADD_FAILURE() << "a second start never gets the callback";
                                                    });
        EXPECT_EQ(second, InstanceRole::second) << c.name;
        EXPECT_TRUE(calls.empty()) << "the callback runs only inside the loop";

        // The callback was posted before the loop; the exit request comes after it.
        shell::Handlers h;
        h.on_start = [] {
            shell::request_exit(0);
            return Status{};
        };
        EXPECT_EQ(shell::run(h), 0);
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0], args) << c.name;
        EXPECT_EQ(seen_cwd, "/home/second w\xC3\xA1") << c.name;
    }
}

}  // namespace
}  // namespace mv::platform
