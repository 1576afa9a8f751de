#pragma once
// Provides: the process-loopback activation types of the Windows audio API, declared from its public
// documentation because mingw-w64 lacks them. Leaves out: every other activation type.
#include <windows.h>

namespace mv::platform::win32 {

enum AudioClientActivationType : DWORD {
    AUDIOCLIENT_ACTIVATION_TYPE_DEFAULT = 0,
    AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK = 1,
};

enum ProcessLoopbackMode : DWORD {
    PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE = 0,
    PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE = 1,
};

struct AudioClientProcessLoopbackParams {
    DWORD TargetProcessId;
    ProcessLoopbackMode ProcessLoopbackMode;
};

struct AudioClientActivationParams {
    AudioClientActivationType ActivationType;
    AudioClientProcessLoopbackParams ProcessLoopbackParams;
};
static_assert(sizeof(AudioClientActivationParams) == 12);

inline constexpr const wchar_t* kProcessLoopbackDevice = L"VAD\\Process_Loopback";

}  // namespace mv::platform::win32
