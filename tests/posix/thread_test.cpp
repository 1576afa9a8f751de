/*
 * Tests the platform thread helpers. `spawn_thread` starts a detached, named thread with an
 * optional stack size, and `run_on_thread_and_wait` runs a body on a new thread and returns once
 * it has finished. The tests read back each thread's name, stack size and signal mask. The
 * detached tests have no join to wait on, so they hand results back through a mutex and condition
 * variable.
 */
#include <gtest/gtest.h>
#include <pthread.h>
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
    // `done` is set under the lock and is also checked by the wait's predicate, so a notify sent
    // before the caller starts waiting is not lost.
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
    // The last case is 14 bytes of 'a' followed by a two-byte character, 16 bytes in all; the
    // character straddles byte 15 and is dropped whole, leaving 14 bytes.
    for (const Case& c : cases) EXPECT_EQ(name_seen_by(c.name), c.seen) << c.name;
}

// The stack size the running thread really got.
std::size_t own_stack_size() {
    pthread_attr_t attr;
    std::size_t size = 0;
    // Reads the calling thread's actual attributes; if the call fails, size stays 0.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

TEST(Thread, RunAndWaitGivesTheStackAndJoins) {
    const std::size_t kContext = 8 * 1024 * 1024;
    const std::size_t kLarge = 32 * 1024 * 1024;
    // Requests of 8 MiB and 32 MiB. The bounds allow the system to round up or add up to 1 MiB,
    // but never to give less.
    for (std::size_t requested : {kContext, kLarge}) {
        std::size_t got = 0;
        ASSERT_TRUE(run_on_thread_and_wait(requested, [&] { got = own_stack_size(); }).ok());
        EXPECT_GE(got, requested) << "the call returns only after the body has written its answer";
        EXPECT_LT(got, requested + 1024 * 1024);
    }

    // Requesting a one-byte stack must still succeed and run the body.
    std::atomic<bool> tiny{false};
    ASSERT_TRUE(run_on_thread_and_wait(1, [&] { tiny = true; }).ok()) << "too small a stack is raised";
    EXPECT_TRUE(tiny.load());
}

TEST(Thread, DetachedThreadGetsTheStack) {
    std::mutex m;
    std::condition_variable cv;
    std::size_t got = 0;
    ASSERT_TRUE(spawn_thread("big-stack", 24 * 1024 * 1024, [&] {
                    std::size_t size = own_stack_size();
                    std::lock_guard lock(m);
                    got = size;
                    cv.notify_one();
                }).ok());
    std::unique_lock lock(m);
    // `got` starts at 0 and becomes nonzero only once the body has stored a stack size, so the
    // wait's predicate marks completion.
    cv.wait(lock, [&] { return got != 0; });
    EXPECT_GE(got, 24u * 1024 * 1024);
}

TEST(Thread, NewThreadsKeepInterruptAndTerminateBlocked) {
    sigset_t mask;
    sigemptyset(&mask);
    // Passing a null new set only reads the mask, so `mask` receives what the new thread
    // inherited.
    ASSERT_TRUE(run_on_thread_and_wait(0, [&] { pthread_sigmask(SIG_SETMASK, nullptr, &mask); }).ok());
    EXPECT_TRUE(sigismember(&mask, SIGINT));
    EXPECT_TRUE(sigismember(&mask, SIGTERM));
}

TEST(Thread, AnImpossibleStackIsAnErrorText) {
    // A 2^62-byte stack cannot be created, and the error text must carry the system's error in the
    // "(os error" form.
    Status st = spawn_thread("huge", static_cast<std::size_t>(1) << 62, [] {});
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("(os error"), std::string::npos) << st.error();
}

}  // namespace
}  // namespace mv::platform
