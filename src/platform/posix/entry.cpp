// Provides: the Linux entry point, handing the command line to the program as UTF-8 text, and an end
// that comes within a few seconds of the program's orderly end, whatever its other threads are doing.
// Leaves out: any console or locale set-up; argument bytes that are not UTF-8 become U+FFFD.
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "main/app_main.h"
#include "util/utf8.h"

namespace {

// After the orderly end only the flush of what was printed and the end of the children's groups
// remain, and a flush can block on a pipe nobody reads: past this time the process ends without them.
constexpr time_t kExitGraceSeconds = 3;

void* end_after_grace(void* code) {
    timespec left{kExitGraceSeconds, 0};
    while (::nanosleep(&left, &left) != 0) {
    }
    ::_exit(static_cast<int>(reinterpret_cast<intptr_t>(code)));
}

void arm_exit_deadline(int code) {
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, end_after_grace, reinterpret_cast<void*>(static_cast<intptr_t>(code))) == 0) {
        ::pthread_detach(thread);
    } else {
        ::alarm(static_cast<unsigned>(kExitGraceSeconds));  // no thread to spare: the signal ends it instead
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread exists, so every thread inherits it and SIGINT/SIGTERM/SIGHUP wait for the
    // shell's loop to read them as an exit request (none can end the program half-way through start-up).
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(mv::to_valid_utf8(argv[i]));
    const int code = mv::app_main(std::move(args));
    arm_exit_deadline(code);
    // Detached threads (a display being opened, a save, a stream) go on running while the process ends,
    // so static destructors must not run under them: flush what was printed and end without them, as
    // Windows ends every other thread before anything is torn down.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::quick_exit(code);
}
