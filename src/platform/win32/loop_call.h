#pragma once
// Runs work on the event loop's thread, where the hotkey and tray windows live, and waits for its result;
// the plain window classes of those windows.
#include <windows.h>

#include <functional>

#include "util/result.h"

namespace mv::platform::win32 {

// On the loop's thread the work runs at once; from any other thread it is posted to the loop and
// awaited for a bounded time (a loop that does not answer gives an error, never a hang).
Status call_on_loop(std::function<Status()> work);

// Registers a window class with only a name and a procedure, once per process; false when that failed.
bool register_plain_class(const wchar_t* name, WNDPROC proc);

}  // namespace mv::platform::win32
