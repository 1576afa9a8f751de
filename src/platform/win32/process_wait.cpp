// Provides: waiting for any process's end by its id, through a handle with the SYNCHRONIZE right only.
// Leaves out: time-outs; a process that refuses that right is the caller's to poll.
#include "platform/process_wait.h"

#include <windows.h>

namespace mv::platform {

bool wait_for_process_end(std::uint32_t pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    return true;
}

}  // namespace mv::platform
