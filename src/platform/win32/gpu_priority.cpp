// Provides: D3DKMTSetProcessSchedulingPriorityClass looked up in gdi32 at run time (Wine's gdi32 lacks
// it, and a static import would keep the program from loading there). Leaves out: lowering it again.
#include "platform/gpu_priority.h"

#include <windows.h>

#include "log.h"
#include "platform/thread.h"

namespace mv::platform {

namespace {

// From the public D3DKMT documentation: NTSTATUS (HANDLE, D3DKMT_SCHEDULINGPRIORITYCLASS).
using SetSchedulingClass = LONG(APIENTRY*)(HANDLE, int);
constexpr int kRealtime = 5;
constexpr int kHigh = 4;

SetSchedulingClass lookup() {
    HMODULE gdi = GetModuleHandleW(L"gdi32.dll");
    if (!gdi) gdi = LoadLibraryW(L"gdi32.dll");
    if (!gdi) return nullptr;
    return reinterpret_cast<SetSchedulingClass>(
        reinterpret_cast<void*>(GetProcAddress(gdi, "D3DKMTSetProcessSchedulingPriorityClass")));
}

}  // namespace

void raise_gpu_priority_in_background(std::uint32_t pid) {
    HANDLE process = OpenProcess(PROCESS_SET_INFORMATION | PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!process) return;
    Status started = spawn_thread("", 0, [process] {
        const SetSchedulingClass set_class = lookup();
        for (int attempt = 0; set_class && attempt < 10; ++attempt) {
            Sleep(1000);
            if (set_class(process, kRealtime) == 0 || set_class(process, kHigh) == 0) {
                log_line("prioridade de GPU do ffmpeg: alta");
                break;
            }
        }
        CloseHandle(process);
    });
    if (!started) CloseHandle(process);
}

}  // namespace mv::platform
