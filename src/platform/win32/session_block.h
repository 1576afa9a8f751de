#pragma once
// The shell's two calls that tell Windows why the end of the session should wait, replaceable so that a
// test can read back what the program asked on a system that only pretends to have them (Wine).
#include <windows.h>

#include <functional>

namespace mv::platform::win32 {

struct ShutdownBlockCalls {
    std::function<BOOL(HWND window, const wchar_t* reason)> create;  // empty: ShutdownBlockReasonCreate
    std::function<BOOL(HWND window)> destroy;                        // empty: ShutdownBlockReasonDestroy
};

// Replaced only while no shell runs.
ShutdownBlockCalls& shutdown_block_calls();

}  // namespace mv::platform::win32
