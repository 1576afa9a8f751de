/*
 * Checks `platform` process control on Windows by starting a helper child whose first argument
 * picks its behaviour: echo its arguments, copy stdin to stdout, write to stderr, exit with a
 * code, sleep, or spin. Each test reads back what the child saw or did: arguments, pipe data, the
 * stderr file, exit codes, priority class, job membership, inherited handles, snapshots and
 * processor time. The test executable also acts as a job holder for the kill-on-close test. When
 * the environment variable is set, a static initializer starts a child, reports its pid and blocks
 * before any test runs.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

using namespace std::chrono_literals;

const std::string kChild = test::built_program("mirevolt_test_child");

// The child's path comes first, followed by the mode and its arguments.
ProcessOptions child_options(std::vector<std::string> args) {
    ProcessOptions o;
    o.argv = {kChild};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    return o;
}

// A failed start is recorded as a non-fatal test failure carrying the error text.
Process start_child(ProcessOptions options) {
    auto started = start_process(options);
    if (!started) ADD_FAILURE() << started.error();
    return std::move(started.value());
}

// Decodes each pair of hex digits into one byte; "4142" gives "AB". The `i + 1` bound drops an odd
// final digit.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// The result is null on failure, and the caller must close it.
HANDLE open_pid(std::uint32_t pid, DWORD access) { return OpenProcess(access, FALSE, pid); }

constexpr const char* kJobHolderVariable = "MIREVOLT_TEST_JOB_HOLDER";

// Started with MIREVOLT_TEST_JOB_HOLDER naming a file, this test program plays the part of the
// program for the kill-on-close test: it starts a child in the job, writes the child's pid to that
// file and waits, before any test runs, to be ended from outside.
const bool kRunsAsJobHolder = [] {
    const EnvValue file = get_env(kJobHolderVariable);
    // In an ordinary test run the variable is absent, so the initializer does nothing and the
    // tests run.
    if (file.state != EnvState::present) return false;
    ProcessOptions o;
    o.argv = {test::built_program("mirevolt_test_child"), "sleep", "60000"};
    // Makes the child end together with this holder process.
    o.kill_with_program = true;
    auto child = start_process(o);
    // The text goes to a ".part" file and is then renamed, so the polling test never reads a
    // half-written pid. A failed start writes "failed: " and the error instead, which the test
    // checks for.
    test::write_text(file.value + ".part", child ? std::to_string(child->pid()) : "failed: " + child.error());
    (void)rename_replace(file.value + ".part", file.value);
    // Blocks until the test kills the holder from outside, so `return true` is never reached.
    Sleep(INFINITE);
    return true;
}();

TEST(WinProcess, AwkwardArgumentsArriveUnchanged) {
    // Each argument tests command-line quoting: empty, spaces, quotes, trailing and doubled
    // backslashes, UNC paths, control characters, UTF-8, variable syntax, shell metacharacters and
    // a flag-like word.
    const std::vector<std::string> args = {
        "",
        "two words",
        "\"",
        "say \"hi\"",
        "trailing\\",
        "trailing two\\\\",
        "C:\\Program Files\\Mirevolt\\",
        "back\\\"quote",
        "\\\\server\\share",
        "tab\there",
        "new\nline",
        "Jo\xC3\xA3o \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
        "%PATH%",
        "a&b|c<d>e^f",
        "--minimized",
    };
    ProcessOptions o = child_options({"args"});
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.stdout_pipe = true;
    Process p = start_child(o);
    // The child writes one hex-encoded line per argument, so empty arguments and embedded newlines
    // survive the trip.
    std::string out = p.read_stdout_all();
    EXPECT_EQ(p.wait_for(30s), 0);

    std::vector<std::string> seen;
    std::size_t start = 0;
    for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = out.substr(start, nl - start);
        // The child's lines may end in CRLF; the '\r' is dropped before decoding.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        seen.push_back(from_hex(line));
    }
    ASSERT_EQ(seen.size(), args.size()) << out;
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(seen[i], args[i]) << "argument " << i;
}

TEST(WinProcess, StdinPipeStreamsThroughCatBothWays) {
    ProcessOptions o = child_options({"cat"});
    o.stdin_pipe = true;
    o.stdout_pipe = true;
    Process p = start_child(o);
    // More than a pipe holds, with every byte value: writing and reading must overlap.
    std::string data;
    // 256 KiB of data. Because 7 and 256 share no factor, `i * 7 % 256` passes through all 256
    // byte values.
    for (int i = 0; i < 256 * 1024; ++i) data += static_cast<char>(i * 7 % 256);
    // Writing happens on its own thread. If it ran before the read, the child could block on a
    // full stdout pipe while this thread blocked on a full stdin pipe.
    std::thread writer([&] {
        EXPECT_TRUE(p.write_stdin(data));
        p.close_stdin();
    });
    std::string echoed = p.read_stdout_all();
    writer.join();
    EXPECT_EQ(echoed.size(), data.size());
    EXPECT_TRUE(echoed == data);
    // Once the output has reached its end, a further read returns an empty string rather than
    // blocking.
    EXPECT_EQ(p.read_stdout_all(), "") << "empty once the output has closed";
    EXPECT_EQ(p.wait_for(30s), 0);
    EXPECT_FALSE(p.write_stdin("late")) << "the pipe is closed";
}

TEST(WinProcess, StderrGoesToAFreshFile) {
    test::TempDir dir;
    const std::string log = path_join(dir.path(), "ffmpeg-\xC3\xA1udio.log");
    // The file is filled beforehand, so exact contents afterwards prove it was truncated rather
    // than appended to.
    test::write_text(log, std::string(500, '#'));
    ProcessOptions o = child_options({"stderr", "erro: sem \xC3\xA1udio"});
    o.stderr_file = log;
    Process p = start_child(o);
    EXPECT_EQ(p.wait_for(30s), 0);
    EXPECT_EQ(test::read_text(log), "erro: sem \xC3\xA1udio");

    ProcessOptions bad = child_options({"exit", "0"});
    // The folder does not exist, so the start must fail rather than run the child without its log.
    bad.stderr_file = dir.file("no-folder\\x.log");
    EXPECT_FALSE(start_process(bad).ok());
}

TEST(WinProcess, ExitCodesWaitsAndKill) {
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {{{"exit", "0"}, 0}, {{"exit", "3"}, 3}, {{"exit", "255"}, 255}, {{"sleep", "50", "7"}, 7}};
    for (const Case& c : cases) {
        Process p = start_child(child_options(c.args));
        EXPECT_EQ(p.wait_for(30s), c.code) << c.args[0] << " " << c.args[1];
    }

    Process sleeper = start_child(child_options({"sleep", "60000"}));
    EXPECT_EQ(sleeper.try_wait(), std::nullopt);
    sleeper.kill();
    // A killed child reports exit code 1.
    EXPECT_EQ(sleeper.wait_for(30s), 1);

    auto missing = start_process(ProcessOptions{{kChild + ".missing.exe"}});
    ASSERT_FALSE(missing.ok());
    // The error text carries the system error number; 2 is file not found.
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
    // An empty argv has no program to start.
    EXPECT_FALSE(start_process(ProcessOptions{}).ok()) << "no program at all";
}

// Each priority and the class it stands for.
struct PriorityClass {
    Priority priority;
    DWORD expected;
};
constexpr PriorityClass kPriorityClasses[] = {{Priority::normal, NORMAL_PRIORITY_CLASS},
                                              {Priority::below_normal, BELOW_NORMAL_PRIORITY_CLASS},
                                              {Priority::above_normal, ABOVE_NORMAL_PRIORITY_CLASS}};

TEST(WinProcess, PriorityClassIsSet) {
    for (const PriorityClass& c : kPriorityClasses) {
        ProcessOptions o = child_options({"sleep", "60000"});
        o.priority = c.priority;
        Process p = start_child(o);
        // Limited query rights are enough for `GetPriorityClass`.
        HANDLE h = open_pid(p.pid(), PROCESS_QUERY_LIMITED_INFORMATION);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetPriorityClass(h), c.expected) << static_cast<int>(c.priority);
        CloseHandle(h);
        p.kill();
        p.wait_for(30s);
    }
}

// A running child moved to another priority class, and the processor time it uses: growing while it
// computes, standing still while it sleeps.
TEST(WinProcess, ARunningChildMovesToAnotherClassAndItsProcessorTimeIsRead) {
    Process spinning = start_child(child_options({"spin", "60000"}));
    Process sleeping = start_child(child_options({"sleep", "60000"}));
    HANDLE h = open_pid(spinning.pid(), PROCESS_QUERY_LIMITED_INFORMATION);
    ASSERT_NE(h, nullptr);
    for (const PriorityClass& c : kPriorityClasses) {
        // The priority is changed on the running child, and the handle opened beforehand reads the
        // new class back.
        EXPECT_TRUE(set_process_priority(spinning.pid(), c.priority));
        EXPECT_EQ(GetPriorityClass(h), c.expected) << static_cast<int>(c.priority);
    }
    CloseHandle(h);

    // The spinning child must get at least 500 ms of processor time ahead of the sleeping one,
    // within 30 s.
    EXPECT_TRUE(test::wait_until([&] {
        const auto computed = process_cpu_time(spinning.pid()), slept = process_cpu_time(sleeping.pid());
        return computed && slept && *computed >= *slept + 500ms;
    }, 30s)) << "the child that computes never pulled ahead of the one that sleeps";
    // Two readings 500 ms apart must match. This is retried, since the sleeper may still be using
    // time just after it starts.
    EXPECT_TRUE(test::wait_until([&] {
        const auto before = process_cpu_time(sleeping.pid());
        std::this_thread::sleep_for(500ms);
        return before && process_cpu_time(sleeping.pid()) == before;
    }, 30s));
    spinning.kill();
    sleeping.kill();
    spinning.wait_for(30s);
    sleeping.wait_for(30s);
    EXPECT_FALSE(set_process_priority(0, Priority::normal));
}

TEST(WinProcess, KillWithProgramPutsTheChildInAJob) {
    BOOL self_in_job = FALSE;
    // If the test program is already in a job, its plain children may be in that job too, so the
    // plain check below is skipped.
    IsProcessInJob(GetCurrentProcess(), nullptr, &self_in_job);

    ProcessOptions o = child_options({"sleep", "60000"});
    o.kill_with_program = true;
    Process owned = start_child(o);
    Process plain = start_child(child_options({"sleep", "60000"}));

    auto in_job = [](const Process& p) {
        HANDLE h = open_pid(p.pid(), PROCESS_QUERY_INFORMATION);
        BOOL in = FALSE;
        EXPECT_TRUE(h && IsProcessInJob(h, nullptr, &in));
        if (h) CloseHandle(h);
        return in == TRUE;
    };
    EXPECT_TRUE(in_job(owned));
    if (!self_in_job) {
        EXPECT_FALSE(in_job(plain)) << "only children that ask for it join the job";
    }
    // Still running after being placed in the job.
    EXPECT_EQ(owned.try_wait(), std::nullopt) << "the child was resumed and runs";

    ProcessOptions second = o;  // the same job serves every later start
    Process again = start_child(second);
    EXPECT_TRUE(in_job(again));
    for (Process* p : {&owned, &plain, &again}) {
        p->kill();
        p->wait_for(30s);
    }
}

TEST(WinProcess, EndingTheProgramEndsItsJobChildren) {
    test::TempDir dir;
    const std::string pid_file = dir.file("child.pid");
    std::optional<Process> holder;
    {
        test::ScopedEnv role(kJobHolderVariable, pid_file);
        // The variable is set only while the holder starts, and the holder inherits it. This very
        // executable then runs as a holder through `kRunsAsJobHolder`.
        holder.emplace(start_child(ProcessOptions{{test::built_program("mirevolt_win_tests")}}));
    }
    std::string pid_text;
    // Polls for up to 1500 × 20 ms = 30 s for the renamed pid file.
    for (int i = 0; i < 1500 && pid_text.empty(); ++i) {
        pid_text = test::read_text(pid_file);
        if (pid_text.empty()) std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(pid_text.empty()) << "the holder did not start its child";
    ASSERT_EQ(pid_text.find("failed"), std::string::npos) << pid_text;
    // SYNCHRONIZE allows the waits below; PROCESS_TERMINATE allows the clean-up if the child
    // outlives its holder.
    HANDLE child = open_pid(static_cast<std::uint32_t>(std::stoul(pid_text)), SYNCHRONIZE | PROCESS_TERMINATE);
    ASSERT_NE(child, nullptr);
    // A zero timeout returning WAIT_TIMEOUT means the child is still running.
    EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the child runs while its program does";

    holder->kill();  // as the task manager would: no clean-up code runs in the program
    EXPECT_EQ(holder->wait_for(30s), 1);
    // The holder's death alone must end the child, through the job it was placed in.
    EXPECT_EQ(WaitForSingleObject(child, 30000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the child outlived its program";
    TerminateProcess(child, 1);
    CloseHandle(child);
}

TEST(WinProcess, ChildrenInheritOnlyTheirOwnHandles) {
    // An inheritable handle made elsewhere in the program must not reach the child: if it did, the
    // child would keep this pipe's write end open after we close ours.
    HANDLE read_end = nullptr, write_end = nullptr;
    // The third field makes the pipe handles inheritable, which is the case a child must not
    // receive.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
    Process sleeper = start_child(child_options({"sleep", "60000"}));
    CloseHandle(write_end);
    DWORD available = 0;
    // The peek fails with ERROR_BROKEN_PIPE only when no write end remains open in any process.
    EXPECT_FALSE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE)) << "the child holds a leaked write end";
    CloseHandle(read_end);
    sleeper.kill();
    sleeper.wait_for(30s);
}

TEST(WinProcess, ConcurrentStartsDoNotLeakPipeEndsIntoEachOther) {
    // Several rounds make a handle-leaking race between the two starts more likely to show.
    for (int round = 0; round < 5; ++round) {
        ProcessOptions o = child_options({"cat"});
        o.stdin_pipe = true;
        o.stdout_pipe = true;
        std::optional<Process> a, b;
        // Both starts run at the same time on separate threads, so their pipe creation can
        // overlap.
        std::thread ta([&] { a.emplace(start_child(o)); });
        std::thread tb([&] { b.emplace(start_child(o)); });
        ta.join();
        tb.join();
        ASSERT_TRUE(a && b);

        ASSERT_TRUE(a->write_stdin("ping"));
        a->close_stdin();
        // Ends only if b did not inherit a's standard input or output pipe ends.
        EXPECT_EQ(a->read_stdout_all(), "ping");
        EXPECT_EQ(a->wait_for(30s), 0) << "round " << round;
        // b still runs because its own stdin is still open.
        EXPECT_EQ(b->try_wait(), std::nullopt) << "b keeps running on its own open input";

        // Closing b's stdin lets its copy end, with nothing echoed.
        b->close_stdin();
        EXPECT_EQ(b->read_stdout_all(), "");
        EXPECT_EQ(b->wait_for(30s), 0);
    }
}

TEST(WinProcess, SnapshotImagePathAndTerminate) {
    auto list = process_snapshot();
    ASSERT_TRUE(list.has_value());
    auto self = std::find_if(list->begin(), list->end(), [](const ProcessEntry& e) { return e.pid == current_pid(); });
    ASSERT_NE(self, list->end());
    EXPECT_EQ(self->exe_name, "mirevolt_win_tests.exe");

    // After the exit code the child reads nothing more: the rest is there to be read back.
    const ProcessOptions o = child_options({"sleep", "60000", "0", "", "two words", "say \"hi\"", "trailing\\",
                                            "C:\\100%% cheio\\seg%03d.ts", "Jo\xC3\xA3o \xE6\x97\xA5\xE6\x9C\xAC"});
    Process p = start_child(o);
    auto image = process_image_path(p.pid());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(canonical_path(*image), canonical_path(kChild));
    // The command line read from the live process must split back into exactly the argv it was
    // started with.
    EXPECT_EQ(process_arguments(p.pid()), o.argv);
    auto again = process_snapshot();
    ASSERT_TRUE(again.has_value());
    auto kid = std::find_if(again->begin(), again->end(), [&](const ProcessEntry& e) { return e.pid == p.pid(); });
    ASSERT_NE(kid, again->end());
    EXPECT_EQ(kid->parent_pid, current_pid());

    EXPECT_TRUE(process_exists(p.pid()));
    EXPECT_TRUE(terminate_process(p.pid(), 1));
    EXPECT_EQ(p.wait_for(30s), 1);
    // `process_exists` goes by whether the process has ended, not by whether a handle is still
    // open.
    EXPECT_FALSE(process_exists(p.pid())) << "ended, though its handle is still open";
    // An id taken to belong to no process.
    EXPECT_FALSE(process_exists(0xFFFFFFF0u));
    EXPECT_EQ(process_image_path(p.pid()), std::nullopt) << "the process has exited";
    EXPECT_EQ(process_arguments(p.pid()), std::nullopt);

    EXPECT_FALSE(terminate_process(0xFFFFFFF0u, 1)) << "no such process";
}

}  // namespace
}  // namespace mv::platform
