// Provides: the Linux entry point, handing the command line to the program as UTF-8 text.
// Leaves out: any console or locale set-up; argument bytes that are not UTF-8 become U+FFFD.
#include <signal.h>

#include <string>
#include <vector>

#include "main/app_main.h"
#include "util/utf8.h"

int main(int argc, char** argv) {
    // Blocked before any thread exists, so every thread inherits it and SIGINT/SIGTERM wait for the
    // shell's loop to read them as an exit request (none can end the program half-way through start-up).
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(mv::to_valid_utf8(argv[i]));
    return mv::app_main(std::move(args));
}
