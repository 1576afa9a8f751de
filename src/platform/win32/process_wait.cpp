// Provides: a watch on any process by its id through one handle kept from the start, with the SYNCHRONIZE
// right where granted, else PROCESS_QUERY_LIMITED_INFORMATION for its exit code.
// Leaves out: time-outs; a process that refuses the right to wait is the caller's to poll.
#include "platform/process_wait.h"

#include <windows.h>

namespace mv::platform {

namespace {

class Win32ProcessWatch final : public ProcessWatch {
public:
    Win32ProcessWatch(HANDLE process, bool can_wait) : process_(process), can_wait_(can_wait) {}
    ~Win32ProcessWatch() override { CloseHandle(process_); }
    Win32ProcessWatch(const Win32ProcessWatch&) = delete;
    Win32ProcessWatch& operator=(const Win32ProcessWatch&) = delete;

    bool wait_for_end() override {
        if (!can_wait_) return false;
        WaitForSingleObject(process_, INFINITE);
        return true;
    }

    bool ended() override {
        if (can_wait_) return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
        // A query that fails tells nothing: the process counts as running until the handle says otherwise.
        DWORD code = 0;
        return GetExitCodeProcess(process_, &code) && code != STILL_ACTIVE;
    }

private:
    HANDLE process_;
    bool can_wait_;
};

}  // namespace

std::unique_ptr<ProcessWatch> watch_process(std::uint32_t pid, WatchRights rights) {
    if (rights == WatchRights::wait_or_query) {
        if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid)) return std::make_unique<Win32ProcessWatch>(h, true);
    }
    if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        return std::make_unique<Win32ProcessWatch>(h, false);
    }
    return nullptr;
}

}  // namespace mv::platform
