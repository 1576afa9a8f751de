#pragma once
// Named, detached threads with a chosen stack size.
#include <cstddef>
#include <functional>
#include <string>

#include "util/result.h"

namespace mv::platform {

// Starts a detached thread. An empty name leaves the thread unnamed; stack_size 0 takes the
// system's default. Names longer than the system allows (15 bytes on Linux) are truncated.
// An exception that escapes `body` ends only that thread and is logged, never the program.
Status spawn_thread(const std::string& name, std::size_t stack_size, std::function<void()> body);

// Runs `body` on a new thread with the given stack and waits for it to end.
Status run_on_thread_and_wait(std::size_t stack_size, std::function<void()> body);

std::string current_thread_name();

// Puts the calling thread ahead of the program's other work, for one that must keep pace with the clock
// (the audio capture and its pipe): Windows' time-critical thread priority; on Linux the thread's nice
// 10 below the program's where the system allows it (raising needs CAP_SYS_NICE), unchanged otherwise.
void raise_current_thread_priority();

}  // namespace mv::platform
