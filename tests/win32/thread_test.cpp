/*
 * Checks that spawn_thread gives the new thread its whole name and the requested stack
 * reservation, and that run_on_thread_and_wait returns only after its body has run on such a
 * stack. seen_by_spawned starts a thread that reads its own name and stack limits, then waits on a
 * condition variable until that thread has stored them.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/thread.h"

namespace mv::platform {
namespace {

// GetThreadDescription is looked up at run time; where kernel32 lacks it, the name test is
// skipped.
bool system_names_threads() {
    return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription") != nullptr;
}

// Runs a detached thread and returns what it saw: its own name and its stack's reserved size.
struct Seen {
    std::string name;
    std::size_t stack = 0;
};

// The thread captures these locals by reference; waiting on `done` keeps them alive until `seen`
// is written.
Seen seen_by_spawned(const std::string& name, std::size_t stack_size) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Seen seen;
    Status st = spawn_thread(name, stack_size, [&] {
        ULONG_PTR low = 0, high = 0;
        GetCurrentThreadStackLimits(&low, &high);
        std::string own = current_thread_name();
        std::lock_guard lock(m);
        // high - low is the whole reserved range, not only the pages committed so far.
        seen = Seen{own, static_cast<std::size_t>(high - low)};
        done = true;
        cv.notify_one();
    });
    EXPECT_TRUE(st.ok()) << st.error();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    return seen;
}

TEST(WinThread, SpawnedThreadsCarryTheirNameWhole) {
    if (!system_names_threads()) GTEST_SKIP() << "this system has no thread descriptions";
    // Covers a multi-byte UTF-8 name and an empty name, each read back unchanged.
    for (const std::string name : {"game-detect", "manual-recording", "capture-\xC3\xA1udio", ""}) {
        EXPECT_EQ(seen_by_spawned(name, 0).name, name);
    }
}

TEST(WinThread, StackSizeIsReserved) {
    constexpr std::size_t k8MiB = 8 * 1024 * 1024;
    EXPECT_GE(seen_by_spawned("audio-engine", k8MiB).stack, k8MiB);

    std::size_t reserved = 0;
    std::atomic<bool> ran{false};
    Status st = run_on_thread_and_wait(k8MiB, [&] {
        ULONG_PTR low = 0, high = 0;
        GetCurrentThreadStackLimits(&low, &high);
        reserved = high - low;
        // A frame far larger than the default 1 MiB stack.
        volatile char big[4 * 1024 * 1024];
        // Writing both ends of the 4 MiB array touches pages beyond a 1 MiB stack, so the body
        // runs past this only with the larger reservation.
        big[0] = 1;
        big[sizeof big - 1] = 2;
        ran = big[0] + big[sizeof big - 1] == 3;
    });
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_TRUE(ran.load()) << "the call returns only after the body has finished";
    EXPECT_GE(reserved, k8MiB);
}

}  // namespace
}  // namespace mv::platform
