// Provides: child processes started from one spawner thread that lives as long as the program (pipes, null
// devices, stderr file, cwd, nice), the /proc process list with each process's image and arguments, and a
// running process's nice and processor time.
// Leaves out: chosen exit codes on kill.
//
// Ending with the program: a child started with kill_with_program leads a process group of its own and
// gets SIGKILL as its parent-death signal; the groups of such children not yet reaped are also killed
// when the program exits, as closing the Windows job ends its processes. The kernel sends the signal
// when the *thread* that forked the child ends, so every child is forked by the spawner thread, which
// never ends before the program: a child started from a short-lived thread outlives that thread and
// still dies with the program, a kill -9 included.
//
// Exit codes: a child ended by a signal reports 128 + the signal number, as shells do; terminate_process
// and Process::kill send SIGKILL, so the `exit_code` Windows passes to TerminateProcess cannot be chosen here.
// Priority: below_normal is nice +10 from ours; above_normal tries nice -5 and high nice -10, and both keep
// normal when the system refuses (raising priority needs CAP_SYS_NICE). All are applied in the child before
// its program runs; set_process_priority moves every thread of a running process, and is refused in the same way.
// A child let go before it ended is reaped once it has, never left behind as a zombie.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "util/utf8.h"

extern char** environ;

namespace mv::platform {

namespace {
void reap_later(pid_t pid);
}  // namespace

struct Process::Impl {
    pid_t pid = -1;
    bool own_group = false;
    int pidfd = -1;  // readable once the child has ended; -1 where the kernel has no pidfd
    // The input end stays open while a write on another thread still uses it, so its number is never
    // reused under that write; close_stdin then leaves the closing to the last write.
    std::mutex stdin_mutex;
    int stdin_fd = -1;
    int stdin_writers = 0;
    bool stdin_closing = false;
    int stdout_fd = -1;
    // Reaping and signalling happen under this lock, so a kill never reaches a reused pid.
    std::mutex mutex;
    std::optional<int> exit_code;

    ~Impl() {
        if (stdin_fd >= 0) ::close(stdin_fd);
        if (stdout_fd >= 0) ::close(stdout_fd);
        if (pidfd >= 0) ::close(pidfd);
        if (pid > 0 && !exit_code) reap_later(pid);
    }
};

namespace {

int decode_wait_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Children let go before anyone waited for their end. Each is reaped once it has ended, at the next
// start or release of a child, so that none stays behind as a zombie for the rest of the program.
struct Unwaited {
    std::mutex mutex;
    std::vector<pid_t> pids;
};

Unwaited& unwaited() {
    static Unwaited& u = *new Unwaited;
    return u;
}

// The groups of kill_with_program children not yet reaped: once reaped, the id may be reused.
struct ProgramGroups {
    std::mutex mutex;
    std::vector<pid_t> leaders;
};

ProgramGroups& program_groups() {
    static ProgramGroups& g = *new ProgramGroups;  // used by the exit handler, after static destructors
    return g;
}

void end_program_groups() {
    ProgramGroups& g = program_groups();
    std::lock_guard lock(g.mutex);
    for (pid_t leader : g.leaders) ::kill(-leader, SIGKILL);
}

void hold_group(pid_t leader) {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(end_program_groups);
        std::at_quick_exit(end_program_groups);  // the program's own end (entry.cpp) is a quick exit
    });
    ProgramGroups& g = program_groups();
    std::lock_guard lock(g.mutex);
    g.leaders.push_back(leader);
}

void release_group(pid_t leader) {
    ProgramGroups& g = program_groups();
    std::lock_guard lock(g.mutex);
    std::erase(g.leaders, leader);
}

bool reap_now(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    const bool reaped = r == pid || (r < 0 && errno == ECHILD);
    if (reaped) release_group(pid);
    return reaped;
}

void reap_unwaited() {
    Unwaited& u = unwaited();
    std::lock_guard lock(u.mutex);
    std::erase_if(u.pids, reap_now);
}

void reap_later(pid_t pid) {
    reap_unwaited();
    if (reap_now(pid)) return;
    Unwaited& u = unwaited();
    std::lock_guard lock(u.mutex);
    u.pids.push_back(pid);
}

// Reaps the child when it has ended. Caller holds impl.mutex.
void reap_if_ended(Process::Impl& impl) {
    if (impl.exit_code) return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(impl.pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == impl.pid) {
        impl.exit_code = decode_wait_status(status);
    } else if (r < 0 && errno == ECHILD) {
        impl.exit_code = -1;  // reaped elsewhere (someone else waited for all children)
    }
    if (impl.exit_code && impl.own_group) release_group(impl.pid);
}

// Caller holds impl.stdin_mutex.
void close_stdin_when_unused(Process::Impl& impl) {
    if (impl.stdin_closing && impl.stdin_writers == 0 && impl.stdin_fd >= 0) {
        ::close(impl.stdin_fd);
        impl.stdin_fd = -1;
    }
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The pipes and the stderr file of one start, closed on every path out of start_process.
struct SpawnSetup {
    int stdin_pipe[2] = {-1, -1};
    int stdout_pipe[2] = {-1, -1};
    int stderr_fd = -1;

    ~SpawnSetup() {
        for (int* fd : {&stdin_pipe[0], &stdin_pipe[1], &stdout_pipe[0], &stdout_pipe[1], &stderr_fd}) {
            close_fd(*fd);
        }
    }
};

// What the child does between fork and exec, all of it made ready before the fork: the child of a
// program with threads may only make system calls (no allocation, no lock).
struct ChildPlan {
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int stdin_from = -1;  // -1: the null device
    int stdout_from = -1;
    int stderr_from = -1;
    const char* cwd = nullptr;
    bool with_program = false;  // own process group, parent-death signal
    bool set_nice = false;
    int nice = 0;
    pid_t program = 0;
};

int nice_for(Priority priority) {
    errno = 0;
    int base = ::getpriority(PRIO_PROCESS, 0);
    if (base == -1 && errno != 0) base = 0;
    switch (priority) {
        case Priority::below_normal: return std::min(base + 10, 19);
        case Priority::above_normal: return std::max(base - 5, -20);
        case Priority::high: return std::max(base - 10, -20);
        case Priority::normal: break;
    }
    return base;
}

// In the child: says why it cannot run its program through `report` and ends.
[[noreturn]] void child_failed(int report, int error) {
    ssize_t n;
    do {
        n = ::write(report, &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::_exit(127);
}

// In the child: `from` (or the null device) becomes descriptor `to`, kept across exec.
void child_place(int report, int from, int to, int null_flags) {
    int fd = from;
    if (fd < 0 && (fd = ::open("/dev/null", null_flags)) < 0) child_failed(report, errno);
    if (fd == to) {
        if (::fcntl(to, F_SETFD, 0) < 0) child_failed(report, errno);
        return;
    }
    if (::dup2(fd, to) < 0) child_failed(report, errno);
    if (from < 0) ::close(fd);
}

[[noreturn]] void run_child(const ChildPlan& plan, int report) {
    if (plan.with_program) {
        if (::setpgid(0, 0) != 0) child_failed(report, errno);
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(report, errno);
        if (::getppid() != plan.program) ::_exit(127);  // the program ended before the signal was set
    }
    child_place(report, plan.stdin_from, 0, O_RDONLY);
    child_place(report, plan.stdout_from, 1, O_WRONLY);
    child_place(report, plan.stderr_from, 2, O_WRONLY);
    if (plan.cwd && ::chdir(plan.cwd) != 0) child_failed(report, errno);
    // The shell keeps SIGINT and SIGTERM blocked in this program and the spawner every signal; the
    // child starts with a clean mask and the default actions, or it could never be interrupted or terminated.
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT, SIGHUP}) (void)::sigaction(sig, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Raising priority needs CAP_SYS_NICE; without it the child simply stays at normal priority.
    if (plan.set_nice) (void)::setpriority(PRIO_PROCESS, 0, plan.nice);
    ::execve(plan.argv[0], plan.argv, plan.envp);
    child_failed(report, errno);
}

// Forks and execs one child; the pid, or the errno of what failed (the fork, or the child's set-up
// or exec, which it reports through a pipe that its exec closes).
struct SpawnOutcome {
    pid_t pid = -1;
    int error = 0;
};

SpawnOutcome fork_child(const ChildPlan& plan) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return {-1, error};
    }
    if (pid == 0) run_child(plan, report[1]);
    ::close(report[1]);
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n != static_cast<ssize_t>(sizeof error)) return {pid, 0};
    pid_t r;
    do {
        r = ::waitpid(pid, nullptr, 0);
    } while (r < 0 && errno == EINTR);
    return {-1, error};
}

// The thread that forks every child: it waits for requests for the rest of the program, so the
// parent-death signal of a child comes only when the program itself ends.
struct SpawnRequest {
    const ChildPlan* plan = nullptr;
    SpawnOutcome outcome;
    bool done = false;
};

struct Spawner {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<SpawnRequest*> queue;
    bool started = false;
    bool unavailable = false;  // the thread could not be made: children are forked by their callers
    pid_t process = ::getpid();  // the process whose thread it is
};

// Never destroyed: threads may start children while the process ends. A process forked from the
// program (tests run a second one so) has none of its threads: it makes a spawner of its own.
Spawner& spawner() {
    static std::atomic<Spawner*> current{new Spawner};
    Spawner* s = current.load();
    while (s->process != ::getpid()) {
        auto* own = new Spawner;
        if (current.compare_exchange_strong(s, own)) return *own;
        delete own;
    }
    return *s;
}

void* spawner_main(void* of) {
    Spawner& s = *static_cast<Spawner*>(of);
    for (;;) {
        SpawnRequest* request;
        {
            std::unique_lock lock(s.mutex);
            s.changed.wait(lock, [&] { return !s.queue.empty(); });
            request = s.queue.front();
            s.queue.pop_front();
        }
        SpawnOutcome outcome = fork_child(*request->plan);
        {
            std::lock_guard lock(s.mutex);
            request->outcome = outcome;
            request->done = true;
        }
        s.changed.notify_all();
    }
}

// Caller holds s.mutex. No signal is ever delivered to the spawner: a handler would run in it, and
// the shell reads SIGINT and SIGTERM from its own descriptor.
void start_spawner(Spawner& s) {
    s.started = true;
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, spawner_main, &s) == 0) {
        ::pthread_detach(thread);
    } else {
        s.unavailable = true;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

SpawnOutcome spawn(const ChildPlan& plan) {
    Spawner& s = spawner();
    SpawnRequest request;
    request.plan = &plan;
    {
        std::unique_lock lock(s.mutex);
        if (!s.started) start_spawner(s);
        if (!s.unavailable) {
            s.queue.push_back(&request);
            s.changed.notify_all();
            s.changed.wait(lock, [&] { return request.done; });
            return request.outcome;
        }
    }
    // Without the spawner the child dies with this thread instead; no worse than a refused start.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    SpawnOutcome outcome = fork_child(plan);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return outcome;
}

}  // namespace

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

std::uint32_t Process::pid() const { return static_cast<std::uint32_t>(impl_->pid); }

std::optional<int> Process::wait_for(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
    for (;;) {
        {
            std::lock_guard lock(impl_->mutex);
            reap_if_ended(*impl_);
            if (impl_->exit_code) return impl_->exit_code;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds(0)) return std::nullopt;
        if (impl_->pidfd >= 0) {
            pollfd p{impl_->pidfd, POLLIN, 0};
            const auto ms = std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX);
            (void)::poll(&p, 1, static_cast<int>(ms));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
    }
}

void Process::kill() {
    std::lock_guard lock(impl_->mutex);
    reap_if_ended(*impl_);
    if (impl_->exit_code) return;
    // With its own group the child's own children go too, as the Windows job would take them.
    ::kill(impl_->own_group ? -impl_->pid : impl_->pid, SIGKILL);
}

bool Process::write_stdin(std::string_view bytes) {
    int fd;
    {
        std::lock_guard lock(impl_->stdin_mutex);
        if (impl_->stdin_fd < 0 || impl_->stdin_closing) return false;
        fd = impl_->stdin_fd;
        ++impl_->stdin_writers;
    }

    // A child that closed its input would raise SIGPIPE, whose default ends this program: hold it
    // blocked for the write and take a SIGPIPE that the write raised off this thread afterwards.
    sigset_t pipe_set, previous, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &previous);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE);

    bool ok = true;
    bool broken = false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            broken = errno == EPIPE;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (broken && !was_pending) {
        const timespec zero{};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::lock_guard lock(impl_->stdin_mutex);
    --impl_->stdin_writers;
    if (!ok) impl_->stdin_closing = true;
    close_stdin_when_unused(*impl_);
    return ok;
}

void Process::close_stdin() {
    std::lock_guard lock(impl_->stdin_mutex);
    impl_->stdin_closing = true;
    close_stdin_when_unused(*impl_);
}

std::string Process::read_stdout_all() {
    std::string out;
    if (impl_->stdout_fd < 0) return out;
    char buf[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(impl_->stdout_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close_fd(impl_->stdout_fd);
    return out;
}

std::string Process::read_stdout_some() {
    if (impl_->stdout_fd < 0) return {};
    char buf[8 * 1024];
    for (;;) {
        const ssize_t n = ::read(impl_->stdout_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close_fd(impl_->stdout_fd);
            return {};
        }
        return std::string(buf, static_cast<std::size_t>(n));
    }
}

Result<Process> start_process(const ProcessOptions& options) {
    if (options.argv.empty() || options.argv[0].empty()) return make_error("no program to start");
    reap_unwaited();

    SpawnSetup s;
    // Every end is close-on-exec: a child started at the same moment from another thread never
    // inherits this child's pipes (which would keep them open after this child has ended).
    if (options.stdin_pipe && ::pipe2(s.stdin_pipe, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
    // A larger pipe than asked for is the system's business; a smaller one only means waits come sooner.
    if (options.stdin_pipe && options.stdin_pipe_bytes > 0)
        (void)::fcntl(s.stdin_pipe[1], F_SETPIPE_SZ, static_cast<int>(std::min<std::size_t>(options.stdin_pipe_bytes, 1u << 30)));
    if (options.stdout_pipe && ::pipe2(s.stdout_pipe, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
    if (options.stderr_file) {
        s.stderr_fd = ::open(options.stderr_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (s.stderr_fd < 0) return make_error(os_error_text(errno));
    }

    ChildPlan plan;
    plan.stdin_from = options.stdin_pipe ? s.stdin_pipe[0] : -1;
    plan.stdout_from = options.stdout_pipe ? s.stdout_pipe[1] : -1;
    plan.stderr_from = options.stderr_to_stdout && options.stdout_pipe ? s.stdout_pipe[1] : s.stderr_fd;
    plan.cwd = options.cwd ? options.cwd->c_str() : nullptr;
    plan.with_program = options.kill_with_program;
    plan.program = ::getpid();
    if (options.priority != Priority::normal) {
        plan.set_nice = true;
        plan.nice = nice_for(options.priority);
    }

    std::vector<char*> argv;
    argv.reserve(options.argv.size() + 1);
    for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    plan.argv = argv.data();

    // The inherited environment, with the added variables in place of any of the same name.
    std::vector<std::string> added;
    for (const auto& [name, value] : options.env) added.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](const auto& var) {
            return entry.size() > var.first.size() && entry.substr(0, var.first.size()) == var.first &&
                   entry[var.first.size()] == '=';
        });
        if (!replaced) envp.push_back(*e);
    }
    for (std::string& a : added) envp.push_back(a.data());
    envp.push_back(nullptr);
    plan.envp = envp.data();

    const SpawnOutcome spawned = spawn(plan);
    if (spawned.pid < 0) return make_error(os_error_text(spawned.error));
    const pid_t pid = spawned.pid;

    auto impl = std::make_unique<Process::Impl>();
    impl->pid = pid;
    impl->own_group = options.kill_with_program;
    if (impl->own_group) hold_group(pid);
    impl->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (impl->pidfd >= 0) ::fcntl(impl->pidfd, F_SETFD, FD_CLOEXEC);
    if (options.stdin_pipe) {
        impl->stdin_fd = s.stdin_pipe[1];
        s.stdin_pipe[1] = -1;
    }
    if (options.stdout_pipe) {
        impl->stdout_fd = s.stdout_pipe[0];
        s.stdout_pipe[0] = -1;
    }
    return Process(std::move(impl));
}

namespace {

bool all_digits(const char* s) {
    if (*s == '\0') return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

std::optional<std::string> read_link(const std::string& path) {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

// The short command name the kernel keeps for processes whose image cannot be read (others' processes).
std::optional<std::string> read_comm(std::uint32_t pid) {
    ReadOutcome r = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (r.kind != ReadOutcome::Kind::ok) return std::nullopt;
    while (!r.bytes.empty() && r.bytes.back() == '\n') r.bytes.pop_back();
    return r.bytes;
}

// The fourth field of /proc/<pid>/stat, after the command name in parentheses (which may hold any byte).
std::uint32_t read_parent_pid(std::uint32_t pid) {
    ReadOutcome r = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (r.kind != ReadOutcome::Kind::ok) return 0;
    const std::size_t close = r.bytes.rfind(')');
    if (close == std::string::npos) return 0;
    unsigned long long ppid = 0;
    char state = 0;
    if (std::sscanf(r.bytes.c_str() + close + 1, " %c %llu", &state, &ppid) != 2) return 0;
    return static_cast<std::uint32_t>(ppid);
}

}  // namespace

std::optional<std::vector<ProcessEntry>> process_snapshot() {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return std::nullopt;
    std::vector<ProcessEntry> entries;
    while (dirent* d = ::readdir(dir)) {
        if (!all_digits(d->d_name)) continue;
        const unsigned long long value = std::strtoull(d->d_name, nullptr, 10);
        if (value == 0 || value > INT_MAX) continue;
        ProcessEntry entry;
        entry.pid = static_cast<std::uint32_t>(value);
        if (auto image = process_image_path(entry.pid)) {
            entry.exe_name = path_file_name(*image);
        } else if (auto comm = read_comm(entry.pid)) {
            entry.exe_name = to_valid_utf8(*comm);
        } else {
            continue;  // ended while the list was read
        }
        entry.parent_pid = read_parent_pid(entry.pid);
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

// As the kernel gives it: an image replaced or deleted on disk keeps its " (deleted)" suffix. The
// path becomes the text of game lists and settings, so bytes that are not UTF-8 read as U+FFFD.
std::optional<std::string> process_image_path(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    auto path = read_link("/proc/" + std::to_string(pid) + "/exe");
    if (!path) return std::nullopt;
    return to_valid_utf8(*path);
}

std::optional<std::vector<std::string>> process_arguments(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    ReadOutcome r = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    // Empty for a kernel thread and for a process that has ended but is not yet reaped.
    if (r.kind != ReadOutcome::Kind::ok || r.bytes.empty()) return std::nullopt;
    if (r.bytes.back() == '\0') r.bytes.pop_back();
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t end; (end = r.bytes.find('\0', start)) != std::string::npos; start = end + 1) {
        args.push_back(r.bytes.substr(start, end - start));
    }
    args.push_back(r.bytes.substr(start));
    return args;
}

bool process_exists(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == EPERM;
    // A zombie has ended; only its parent's wait is missing.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

bool set_process_priority(std::uint32_t pid, Priority priority) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    const int nice = nice_for(priority);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // Each thread has a nice value of its own, and a thread takes its creator's: passes over the list
    // until one finds no thread it has not set yet.
    std::vector<unsigned long> set;
    bool all = true;
    for (int pass = 0; pass < 5; ++pass) {
        DIR* dir = ::opendir(tasks.c_str());
        if (dir == nullptr) return false;
        bool new_thread = false;
        while (dirent* d = ::readdir(dir)) {
            if (!all_digits(d->d_name)) continue;
            const unsigned long tid = std::strtoul(d->d_name, nullptr, 10);
            if (std::find(set.begin(), set.end(), tid) != set.end()) continue;
            new_thread = true;
            set.push_back(tid);
            // A thread that has ended meanwhile is no refusal.
            if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0 && errno != ESRCH) all = false;
        }
        ::closedir(dir);
        if (!new_thread) break;
    }
    return all && !set.empty();
}

std::optional<std::chrono::nanoseconds> process_cpu_time(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
    ReadOutcome r = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (r.kind != ReadOutcome::Kind::ok) return std::nullopt;
    // After the command name in parentheses: the state, then ten numbers, then the user and the kernel
    // time in clock ticks.
    const std::size_t close = r.bytes.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    unsigned long long user = 0, kernel = 0;
    if (std::sscanf(r.bytes.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                    &kernel) != 2) {
        return std::nullopt;
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<std::int64_t>((user + kernel) * (1000000000ULL / ticks)));
}

bool terminate_process(std::uint32_t pid, int exit_code) {
    (void)exit_code;  // a signal carries no exit code
    // 0 and values past INT_MAX would address process groups, never one process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::string console_output_text(std::string_view bytes) { return to_valid_utf8(bytes); }

}  // namespace mv::platform
