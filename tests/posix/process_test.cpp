#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLong(20000);  // only a hung child ever waits this long

std::string child() { return test::built_program("mirevolt_test_child"); }

Process start_ok(const ProcessOptions& options) {
    auto p = start_process(options);
    if (!p.ok()) ADD_FAILURE() << p.error();
    return std::move(p.value());
}

TEST(Process, ArgumentsArriveByteForByteWithoutAShell) {
    // The child prints each argument as hex of its bytes, one per line.
    ProcessOptions o;
    o.argv = {child(), "args", "", "two words", "\"quoted\"", "back\\slash\\", "\xC3\xA1udio", "*", "$HOME"};
    o.stdout_pipe = true;
    Process p = start_ok(o);
    EXPECT_EQ(p.read_stdout_all(),
              "\n"
              "74776f20776f726473\n"
              "2271756f74656422\n"
              "6261636b5c736c6173685c\n"
              "c3a17564696f\n"
              "2a\n"
              "24484f4d45\n");
    EXPECT_EQ(p.read_stdout_all(), "") << "empty once the output has closed";
    EXPECT_EQ(p.wait_for(kLong), 0);
}

TEST(Process, ExitCodesAndTimeouts) {
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {{{"exit", "0"}, 0}, {{"exit", "7"}, 7}, {{"exit", "255"}, 255}, {{"sleep", "10", "3"}, 3}};
    for (const Case& c : cases) {
        ProcessOptions o;
        o.argv = {child()};
        o.argv.insert(o.argv.end(), c.args.begin(), c.args.end());
        Process p = start_ok(o);
        EXPECT_EQ(p.wait_for(kLong), c.code) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(p.try_wait(), c.code) << "the code stays known after the wait";
    }

    ProcessOptions o;
    o.argv = {child(), "sleep", "60000"};
    Process p = start_ok(o);
    EXPECT_FALSE(p.try_wait().has_value());
    EXPECT_FALSE(p.wait_for(milliseconds(50)).has_value()) << "a running child has no exit code";
    p.kill();
    auto code = p.wait_for(kLong);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    p.kill();  // an ended child: nothing happens
}

TEST(Process, StartFailuresAreErrorTexts) {
    test::TempDir dir;
    ProcessOptions missing;
    missing.argv = {dir.file("no-such-program")};
    auto r = start_process(missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), os_error_text(ENOENT));

    ProcessOptions bad_cwd;
    bad_cwd.argv = {child(), "exit", "0"};
    bad_cwd.cwd = dir.file("no-such-folder");
    EXPECT_FALSE(start_process(bad_cwd).ok());

    ProcessOptions bad_stderr;
    bad_stderr.argv = {child(), "exit", "0"};
    bad_stderr.stderr_file = dir.file("no-such-folder/err.txt");
    auto e = start_process(bad_stderr);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error(), os_error_text(ENOENT));

    EXPECT_FALSE(start_process(ProcessOptions{}).ok());
}

TEST(Process, StdinPipeRoundTripAndBrokenPipe) {
    ProcessOptions o;
    o.argv = {child(), "cat"};
    o.stdin_pipe = true;
    o.stdout_pipe = true;
    Process p = start_ok(o);
    // More than a pipe buffer holds, with a zero byte: cat reads while we write, nothing is lost.
    std::string data(40000, 'x');
    data += std::string("\0\xFF\n", 3);
    std::string part(data.begin(), data.begin() + 1000);
    ASSERT_TRUE(p.write_stdin(part));
    ASSERT_TRUE(p.write_stdin(std::string_view(data).substr(1000)));
    p.close_stdin();
    EXPECT_FALSE(p.write_stdin("late")) << "closed";
    EXPECT_EQ(p.read_stdout_all(), data);
    EXPECT_EQ(p.wait_for(kLong), 0);

    // A child that never reads and has ended: the write fails instead of ending this program.
    ProcessOptions quits;
    quits.argv = {child(), "exit", "0"};
    quits.stdin_pipe = true;
    Process q = start_ok(quits);
    ASSERT_EQ(q.wait_for(kLong), 0);
    EXPECT_FALSE(q.write_stdin(std::string(100000, 'y')));
    EXPECT_FALSE(q.write_stdin("y"));
}

// Closing the input while a write on another thread waits on a full pipe: the descriptor must stay the
// write's until it is over, or the rest of the bytes would land in whatever file is opened next.
TEST(Process, ClosingStdinDuringAWriteNeverRedirectsTheWrite) {
    ProcessOptions o;
    o.argv = {child(), "sleep", "60000"};  // never reads its input
    o.stdin_pipe = true;
    Process p = start_ok(o);
    bool written = true;
    std::thread writer([&] { written = p.write_stdin(std::string(1 << 20, 'w')); });
    std::this_thread::sleep_for(milliseconds(200));  // lets the write fill the pipe and wait
    p.close_stdin();

    test::TempDir dir;
    std::vector<int> fds;
    for (int i = 0; i < 64; ++i) {
        fds.push_back(::open(dir.file("f" + std::to_string(i)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    }
    p.kill();
    writer.join();
    EXPECT_FALSE(written) << "the child never read and is gone";
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(file_size(dir.file("f" + std::to_string(i))), 0u) << "file " << i;
        ::close(fds[static_cast<std::size_t>(i)]);
    }
    EXPECT_TRUE(p.wait_for(kLong).has_value());
}

TEST(Process, NullDevicesStderrFileAndWorkingFolder) {
    test::TempDir dir;
    const std::string err = dir.file("ffmpeg-stderr.txt");
    test::write_text(err, "old text from an earlier run that is longer");
    ProcessOptions o;
    o.argv = {child(), "stderr", "falha do encoder"};
    o.stderr_file = err;
    Process p = start_ok(o);
    EXPECT_EQ(p.wait_for(kLong), 0);
    EXPECT_EQ(test::read_text(err), "falha do encoder") << "created anew, not appended";

    // Standard input is the null device: cat sees end of input at once.
    ProcessOptions cat;
    cat.argv = {child(), "cat"};
    cat.stdout_pipe = true;
    Process c = start_ok(cat);
    EXPECT_EQ(c.read_stdout_all(), "");
    EXPECT_EQ(c.wait_for(kLong), 0);

    // A relative stderr path written by /bin/sh lands in the chosen working folder.
    ProcessOptions in_dir;
    in_dir.argv = {"/bin/sh", "-c", "pwd"};
    in_dir.cwd = dir.path();
    in_dir.stdout_pipe = true;
    Process d = start_ok(in_dir);
    EXPECT_EQ(d.read_stdout_all(), canonical_path(dir.path()).value_or("?") + "\n");
    EXPECT_EQ(d.wait_for(kLong), 0);
}

// Two children started at once: each stdin pipe must reach only its own child, or closing one
// would never end it (the other child would hold a copy of the write end).
TEST(Process, PipesDoNotLeakIntoOtherChildren) {
    ProcessOptions o;
    o.argv = {child(), "cat"};
    o.stdin_pipe = true;
    o.stdout_pipe = true;
    Process first = start_ok(o);
    Process second = start_ok(o);
    first.close_stdin();
    auto first_code = first.wait_for(milliseconds(10000));
    if (!first_code) {
        first.kill();
        second.kill();
        FAIL() << "the first child never saw the end of its input: a copy of its pipe leaked";
    }
    EXPECT_EQ(*first_code, 0);
    EXPECT_FALSE(second.try_wait().has_value()) << "second child must still be running";
    ASSERT_TRUE(second.write_stdin("still here"));
    second.close_stdin();
    EXPECT_EQ(second.read_stdout_all(), "still here");
    EXPECT_EQ(second.wait_for(kLong), 0);
}

TEST(Process, PriorityAndOwnGroup) {
    ProcessOptions o;
    o.argv = {child(), "sleep", "60000"};
    o.priority = Priority::below_normal;
    o.kill_with_program = true;
    Process p = start_ok(o);
    errno = 0;
    const int ours = getpriority(PRIO_PROCESS, 0);
    const int theirs = getpriority(PRIO_PROCESS, static_cast<id_t>(p.pid()));
    EXPECT_EQ(theirs, std::min(ours + 10, 19));
    EXPECT_EQ(getpgid(static_cast<pid_t>(p.pid())), static_cast<pid_t>(p.pid())) << "own process group";
    EXPECT_NE(getpgid(0), static_cast<pid_t>(p.pid()));
    p.kill();
    EXPECT_TRUE(p.wait_for(kLong).has_value());
}

// A running child moved between priorities: every one of its threads, not only the first.
TEST(Process, ARunningChildMovesToAnotherPriorityWithAllItsThreads) {
    const int ours = getpriority(PRIO_PROCESS, 0);
    if (ours + 10 > 19 || !test::may_raise_priority(ours)) GTEST_SKIP() << "no room below our priority, or no right to raise";
    ProcessOptions o;
    o.argv = {child(), "spin", "60000", "3"};
    o.priority = Priority::below_normal;
    o.kill_with_program = true;
    Process p = start_ok(o);
    ASSERT_TRUE(test::wait_until([&] { return test::thread_nices(p.pid()).size() == 4; }, kLong)) << "its threads never started";
    EXPECT_EQ(test::thread_nices(p.pid()), std::vector<int>(4, ours + 10));
    struct Case {
        Priority priority;
        int nice;
    } cases[] = {{Priority::normal, ours}, {Priority::below_normal, ours + 10}, {Priority::normal, ours}};
    for (const Case& c : cases) {
        EXPECT_TRUE(set_process_priority(p.pid(), c.priority));
        EXPECT_EQ(test::thread_nices(p.pid()), std::vector<int>(4, c.nice)) << "to nice " << c.nice;
    }
    p.kill();
    EXPECT_TRUE(p.wait_for(kLong).has_value());
    EXPECT_FALSE(set_process_priority(p.pid(), Priority::normal)) << "a process that is gone";
}

// The processor time of a child grows while it computes and stands still while it sleeps.
TEST(Process, AChildsProcessorTimeGrowsOnlyWhileItComputes) {
    ProcessOptions spin, sleep;
    spin.argv = {child(), "spin", "60000"};
    sleep.argv = {child(), "sleep", "60000"};
    spin.kill_with_program = sleep.kill_with_program = true;
    Process spinning = start_ok(spin), sleeping = start_ok(sleep);
    EXPECT_TRUE(test::wait_until([&] {
        const auto computed = process_cpu_time(spinning.pid()), slept = process_cpu_time(sleeping.pid());
        return computed && slept && *computed >= *slept + milliseconds(500);
    }, kLong)) << "the child that computes never pulled ahead of the one that sleeps";
    // Once past its start, which a busy machine may draw out.
    EXPECT_TRUE(test::wait_until([&] {
        const auto before = process_cpu_time(sleeping.pid());
        std::this_thread::sleep_for(milliseconds(500));
        return before && process_cpu_time(sleeping.pid()) == before;
    }, kLong));
    spinning.kill();
    sleeping.kill();
    EXPECT_TRUE(spinning.wait_for(kLong).has_value());
    EXPECT_TRUE(sleeping.wait_for(kLong).has_value());
    EXPECT_EQ(process_cpu_time(0), std::nullopt);
}

// A child that dies with the program gets the parent-death signal, which the kernel sends when the
// thread that forked it ends: one started from a short-lived thread must outlive that thread.
TEST(Process, AChildOfTheProgramOutlivesTheThreadThatStartedIt) {
    ProcessOptions o;
    o.argv = {child(), "sleep", "60000"};
    o.kill_with_program = true;
    std::optional<Process> p;
    std::thread([&] { p.emplace(start_ok(o)); }).join();
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->wait_for(milliseconds(1500)).has_value()) << "ended with the thread that started it";
    p->kill();
    EXPECT_TRUE(p->wait_for(kLong).has_value());
}

// A process forked from the program (tests play a second run of the program so) has none of its
// threads: it still starts children, through a spawner of its own.
TEST(Process, AProcessForkedFromTheProgramStartsChildrenOfItsOwn) {
    ProcessOptions o;
    o.argv = {child(), "exit", "7"};
    EXPECT_EQ(start_ok(o).wait_for(kLong), std::optional<int>(7));  // the program's spawner is running
    const pid_t forked = ::fork();
    ASSERT_GE(forked, 0);
    if (forked == 0) {
        auto p = start_process(o);
        ::_exit(p && p->wait_for(std::chrono::seconds(10)) == std::optional<int>(7) ? 0 : 1);
    }
    int status = 0;
    const bool ended = test::wait_until([&] { return ::waitpid(forked, &status, WNOHANG) == forked; }, kLong);
    if (!ended) {
        ::kill(forked, SIGKILL);
        ::waitpid(forked, &status, 0);
    }
    ASSERT_TRUE(ended) << "the forked process never got its child started";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The kernel's state letter of a process, 0 once the process is gone.
char process_state(std::uint32_t pid) {
    const std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A child let go without a wait, before or after its end, must not stay a zombie for the program's life.
TEST(Process, ChildrenLetGoWithoutAWaitAreReaped) {
    struct Case {
        const char* name;
        const char* sleep_ms;
    } cases[] = {{"let go while running", "300"}, {"let go after its end", "0"}};
    for (const Case& c : cases) {
        ProcessOptions o;
        o.argv = {child(), "sleep", c.sleep_ms};
        std::uint32_t pid = 0;
        {
            Process p = start_ok(o);
            pid = p.pid();
            if (std::string(c.sleep_ms) == "0") {
                ASSERT_TRUE(test::wait_until([&] { return process_state(pid) == 'Z'; })) << c.name;
            }
        }
        // Ended by now or soon; the next start reaps whatever was let go.
        EXPECT_TRUE(test::wait_until([&] {
            ProcessOptions quick;
            quick.argv = {child(), "exit", "0"};
            Process q = start_ok(quick);
            (void)q.wait_for(kLong);
            return process_state(pid) == 0;
        })) << c.name << ": state " << process_state(pid);
    }
}

TEST(ProcessList, SnapshotImagePathAndTerminate) {
    ProcessOptions o;
    // After the exit code the child reads nothing more: the rest is there to be read back.
    o.argv = {child(), "sleep", "60000", "0", "", "two words", "/tmp/100%% cheio/seg%03d.ts",
              "Jo\xC3\xA3o \xE6\x97\xA5\xE6\x9C\xAC"};
    Process p = start_ok(o);

    auto list = process_snapshot();
    ASSERT_TRUE(list.has_value());
    auto find = [&](std::uint32_t pid) {
        return std::find_if(list->begin(), list->end(), [&](const ProcessEntry& e) { return e.pid == pid; });
    };
    auto self = find(current_pid());
    ASSERT_NE(self, list->end());
    EXPECT_EQ(self->exe_name, "mirevolt_tests");
    auto kid = find(p.pid());
    ASSERT_NE(kid, list->end());
    EXPECT_EQ(kid->exe_name, "mirevolt_test_child");
    EXPECT_EQ(kid->parent_pid, current_pid());
    EXPECT_EQ(process_arguments(p.pid()), o.argv);
    EXPECT_FALSE(process_arguments(0).has_value());

    EXPECT_EQ(process_image_path(p.pid()), canonical_path(child()));
    EXPECT_EQ(process_image_path(current_pid()), current_exe_path());
    EXPECT_FALSE(process_image_path(0).has_value());

    EXPECT_TRUE(process_exists(p.pid()));
    EXPECT_TRUE(process_exists(current_pid()));
    EXPECT_TRUE(process_exists(1)) << "a process we may not signal still runs";
    EXPECT_TRUE(terminate_process(p.pid(), 1));
    auto code = p.wait_for(kLong);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0);
    EXPECT_FALSE(process_image_path(p.pid()).has_value()) << "gone once ended and reaped";
    EXPECT_FALSE(process_arguments(p.pid()).has_value());
    EXPECT_FALSE(process_exists(p.pid()));
    EXPECT_FALSE(process_exists(0));
    EXPECT_FALSE(terminate_process(0, 1)) << "0 would address our own process group";
}

}  // namespace
}  // namespace mv::platform
