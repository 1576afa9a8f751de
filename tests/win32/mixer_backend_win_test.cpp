#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/mixer_backend.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

using namespace std::chrono_literals;

// The identity that keeps a reused process id from inheriting another program's name: stable for one
// process, different for another, gone with the process.
TEST(MixerBackendWin, ProcessIdentityFollowsTheProcessNotItsId) {
    std::thread owner([] {
        auto opened = open_mixer_backend([] {});
        ASSERT_TRUE(opened.backend) << opened.cause;
        auto& backend = *opened.backend;

        const auto self = current_pid();
        const auto started = backend.process_started(self);
        ASSERT_TRUE(started);
        EXPECT_EQ(backend.process_started(self), started);
        const auto image = backend.process_image_path(self);
        ASSERT_TRUE(image);
        EXPECT_NE(image->find("mirevolt_win_tests"), std::string::npos) << *image;

        std::uint32_t child_pid = 0;
        {
            auto child = start_process(ProcessOptions{{test::built_program("mirevolt_test_child"), "sleep", "30000"}});
            ASSERT_TRUE(child.ok()) << child.error();
            child_pid = child->pid();
            const auto child_started = backend.process_started(child_pid);
            ASSERT_TRUE(child_started);
            EXPECT_GE(*child_started, *started);
            child->kill();
            ASSERT_TRUE(child->wait_for(30s));
        }
        // With its last handle closed the process is gone; its id answers nothing unless reused.
        EXPECT_TRUE(test::wait_until([&] {
            const auto now = backend.process_started(child_pid);
            return !now || backend.process_image_path(child_pid).value_or("").find("mirevolt_test_child") ==
                               std::string::npos;
        }));
    });
    owner.join();
}

}  // namespace
}  // namespace mv::platform
