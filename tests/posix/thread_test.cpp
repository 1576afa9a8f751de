#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/thread.h"

namespace mv::platform {
namespace {

// Runs `name` on a detached thread and returns the name the thread sees for itself.
std::string name_seen_by(const std::string& name) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string seen;
    Status st = spawn_thread(name, 0, [&] {
        std::string own = current_thread_name();
        std::lock_guard lock(m);
        seen = own;
        done = true;
        cv.notify_one();
    });
    EXPECT_TRUE(st.ok()) << st.error();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    return seen;
}

TEST(Thread, NamesAreKeptOrCutTo15Bytes) {
    struct Case {
        std::string name;
        std::string seen;
    } cases[] = {
        {"game-detect", "game-detect"},
        {"manual-recording", "manual-recordin"},      // 16 bytes: one too many
        {"123456789012345", "123456789012345"},       // exactly the limit
        {"\xC3\xA1udio-capture-x", "\xC3\xA1udio-capture-"},  // 15 bytes, 14 characters
        {"aaaaaaaaaaaaaa\xC3\xA1", "aaaaaaaaaaaaaa"},  // never half a character
    };
    for (const Case& c : cases) EXPECT_EQ(name_seen_by(c.name), c.seen) << c.name;
}

TEST(Thread, RunAndWaitUsesTheStackAndJoins) {
    std::atomic<bool> ran{false};
    // A frame of 4 MiB would overflow the default 8 MiB only with luck; 16 MiB is plenty.
    Status st = run_on_thread_and_wait(16 * 1024 * 1024, [&] {
        volatile char big[4 * 1024 * 1024];
        big[0] = 1;
        big[sizeof big - 1] = 2;
        ran = big[0] + big[sizeof big - 1] == 3;
    });
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_TRUE(ran.load()) << "the call returns only after the body has finished";

    std::atomic<bool> tiny{false};
    ASSERT_TRUE(run_on_thread_and_wait(1, [&] { tiny = true; }).ok()) << "too small a stack is raised";
    EXPECT_TRUE(tiny.load());
}

TEST(Thread, NewThreadsKeepInterruptAndTerminateBlocked) {
    sigset_t mask;
    sigemptyset(&mask);
    ASSERT_TRUE(run_on_thread_and_wait(0, [&] { pthread_sigmask(SIG_SETMASK, nullptr, &mask); }).ok());
    EXPECT_TRUE(sigismember(&mask, SIGINT));
    EXPECT_TRUE(sigismember(&mask, SIGTERM));
}

TEST(Thread, AnImpossibleStackIsAnErrorText) {
    Status st = spawn_thread("huge", static_cast<std::size_t>(1) << 62, [] {});
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("(os error"), std::string::npos) << st.error();
}

}  // namespace
}  // namespace mv::platform
