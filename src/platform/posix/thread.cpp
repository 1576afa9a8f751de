// Provides: named pthreads with a chosen stack, detached or joined; SIGINT, SIGTERM and SIGHUP stay blocked in each;
// an exception that escapes a body ends only its thread, with a log line.
// Leaves out: thread priorities other than a raised nice, and affinity; names longer than 15 bytes are cut at a
// character boundary.
#include "platform/thread.h"

#include <cxxabi.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <memory>

#include "log.h"
#include "platform/fs.h"

namespace mv::platform {

namespace {

constexpr std::size_t kMaxNameBytes = 15;  // the kernel's limit, without the terminating zero

struct ThreadStart {
    std::string name;         // as given, for the log
    std::string system_name;  // as the kernel keeps it
    std::function<void()> body;
};

// The longest prefix of at most 15 bytes that does not split a UTF-8 character or hold a zero.
std::string system_thread_name(const std::string& name) {
    std::string out = name.substr(0, name.find('\0'));
    if (out.size() <= kMaxNameBytes) return out;
    std::size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    return out;
}

// An exception that left a thread would end the whole program: it ends only its own thread and is logged.
void report_escaped(const std::string& name, const char* what) noexcept {
    try {
        log_line("thread " + (name.empty() ? std::string("sem nome") : name) + " encerrada por exceção: " + what);
    } catch (...) {
    }
}

void run_body(const ThreadStart& start) {
    try {
        start.body();
    } catch (abi::__forced_unwind&) {
        throw;  // pthread_exit and cancellation unwind this way; they must reach the thread's end
    } catch (const std::exception& e) {
        report_escaped(start.name, e.what());
    } catch (...) {
        report_escaped(start.name, "exceção desconhecida");
    }
}

void* thread_main(void* arg) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
    if (!start->system_name.empty()) ::pthread_setname_np(::pthread_self(), start->system_name.c_str());
    run_body(*start);
    return nullptr;
}

std::size_t usable_stack_size(std::size_t requested) {
    const long min = ::sysconf(_SC_THREAD_STACK_MIN);
    const std::size_t floor = min > 0 ? static_cast<std::size_t>(min) : 16384;
    return requested < floor ? floor : requested;
}

// Starts the thread with SIGINT, SIGTERM and SIGHUP blocked (the new thread inherits the creator's mask),
// so those signals only ever reach the shell's loop, whichever thread was running when they came.
Status start_thread(const std::string& name, std::size_t stack_size, std::function<void()> body,
                    bool detached, pthread_t* out) {
    pthread_attr_t attr;
    if (int rc = ::pthread_attr_init(&attr); rc != 0) return make_error(os_error_text(rc));
    int rc = 0;
    if (stack_size != 0) rc = ::pthread_attr_setstacksize(&attr, usable_stack_size(stack_size));
    if (rc == 0 && detached) rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc != 0) {
        ::pthread_attr_destroy(&attr);
        return make_error(os_error_text(rc));
    }

    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);

    auto start = std::make_unique<ThreadStart>(ThreadStart{name, system_thread_name(name), std::move(body)});
    pthread_t thread;
    rc = ::pthread_create(&thread, &attr, thread_main, start.get());
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return make_error(os_error_text(rc));
    start.release();  // owned by the new thread now
    if (out != nullptr) *out = thread;
    return {};
}

}  // namespace

Status spawn_thread(const std::string& name, std::size_t stack_size, std::function<void()> body) {
    return start_thread(name, stack_size, std::move(body), true, nullptr);
}

Status run_on_thread_and_wait(std::size_t stack_size, std::function<void()> body) {
    pthread_t thread;
    Status started = start_thread({}, stack_size, std::move(body), false, &thread);
    if (!started) return started;
    if (int rc = ::pthread_join(thread, nullptr); rc != 0) return make_error(os_error_text(rc));
    return {};
}

void raise_current_thread_priority() {
    // Linux keeps a nice per thread: PRIO_PROCESS with the thread's own id sets only this one.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, tid);
    if (nice == -1 && errno != 0) return;
    (void)::setpriority(PRIO_PROCESS, tid, nice - 10 < -20 ? -20 : nice - 10);
}

std::string current_thread_name() {
    char buf[kMaxNameBytes + 1] = {};
    if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

}  // namespace mv::platform
