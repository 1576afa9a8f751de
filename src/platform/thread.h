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

}  // namespace mv::platform
