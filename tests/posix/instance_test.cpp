#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/instance.h"
#include "platform/shell.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

// flock belongs to the open file description, so a second claim from this same process conflicts
// with the first exactly as a second process would, and goes through the socket to the first.
TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
    struct Case {
        const char* name;
        std::size_t depth;  // nested folders to make the socket path long
        bool stale_socket;
    } cases[] = {
        {"socket file in the data folder", 0, true},
        {"folder too deep for a socket path", 6, false},
    };
    for (const Case& c : cases) {
        test::TempDir tmp;
        std::string data_dir = tmp.file("Local");
        for (std::size_t i = 0; i < c.depth; ++i) data_dir = path_join(data_dir, std::string(20, 'd'));
        data_dir = path_join(data_dir, "Mirevolt");
        if (c.stale_socket) {
            ASSERT_TRUE(create_dirs(data_dir).ok());
            test::write_text(path_join(data_dir, "instance.sock"), "left by a crashed run");
        }

        std::vector<std::vector<std::string>> calls;
        std::string seen_cwd;
        InstanceRole first = claim_single_instance(data_dir, {"mirevolt"}, "/home/first",
                                                   [&](std::vector<std::string> args, std::string cwd) {
                                                       calls.push_back(std::move(args));
                                                       seen_cwd = std::move(cwd);
                                                   });
        ASSERT_EQ(first, InstanceRole::first) << c.name;
        EXPECT_TRUE(is_file(path_join(data_dir, "instance.lock"))) << c.name;
        EXPECT_EQ(exists(path_join(data_dir, "instance.sock")), c.depth == 0) << c.name;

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
