#pragma once
// Runs work on the event loop's thread, where the hotkey and tray windows live, and waits for its result.
#include <functional>

#include "util/result.h"

namespace mv::platform::win32 {

// On the loop's thread the work runs at once; from any other thread it is posted to the loop and
// awaited for a bounded time (a loop that does not answer gives an error, never a hang).
Status call_on_loop(std::function<Status()> work);

}  // namespace mv::platform::win32
