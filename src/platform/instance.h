#pragma once
// Single-instance guard. The first start keeps a claim for its lifetime; a second start hands its
// arguments and working folder to the first one and is told to exit. A program that is exiting takes no
// hand-over: a start made meanwhile waits for it to end and then runs as the first.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mv::platform {

// cannot_run: another process holds the guard and neither takes this start nor ends within a bounded wait
// (a program that stops answering, or whose exit answers but stands still for minutes; a holder that refuses
// access or has no window). An exit that moves on is waited for however long it takes. Linux: never.
enum class InstanceRole { first, second, cannot_run };

using SecondInstanceCallback =
    std::function<void(std::vector<std::string> args, std::string cwd)>;

// Call on the main thread before the event loop runs. In the first instance `on_second` is later
// called on the main thread (through the event loop) for each second start. `data_dir` is the
// program's local data folder; the Linux backend derives its socket's abstract name from it. With
// cannot_run, `why` (when given) receives the cause as a log text. While this start waits for a running
// copy's exit, `waiting_notice` (when not empty) is shown to the person, and taken away when the wait ends
// (Windows: a message box; Linux: nothing).
InstanceRole claim_single_instance(const std::string& data_dir, const std::vector<std::string>& args,
                                   const std::string& cwd, SecondInstanceCallback on_second,
                                   std::string* why = nullptr, const std::string& waiting_notice = {});

// Any thread. The program's exit has begun: from now on a second start is refused, and so waits for this
// process to end instead of handing over to it. `exit_progress` (when given) tells such a start how far
// the exit has got: a value that changes while the work the exit waits for moves on. It may take seconds (it
// reads files and processes): from the first one given on, a thread of the guard's own reads it every half
// second, and a start is answered at once with the figure last read (Linux: unused).
void refuse_hand_overs(std::function<std::uint64_t()> exit_progress = {});

}  // namespace mv::platform
