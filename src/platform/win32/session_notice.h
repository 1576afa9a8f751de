#pragma once
// Provides: the registration of a new-session notifier with a session manager, done so that notices
// begin. Leaves out: the notifier itself (mixer_backend.cpp). Internal to src/platform/win32/.
#include <windows.h>
#include <audiopolicy.h>

namespace mv::platform::win32 {

// Registers `notifier` with `manager`, then enumerates that manager's sessions and counts them: Windows
// starts sending notices only after IAudioSessionEnumerator::GetCount on the manager they were
// registered with. False when the registration fails; a failure of the count changes nothing.
bool register_session_notifier(IAudioSessionManager2* manager, IAudioSessionNotification* notifier);

}  // namespace mv::platform::win32
