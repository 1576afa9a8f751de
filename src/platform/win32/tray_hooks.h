#pragma once
// The tray's one call into the notification area, replaceable so that tests can have the taskbar
// refuse the icon as it does at first logon, before Explorer is ready, and see what reaches it.
#include <windows.h>
#include <shellapi.h>

#include <functional>

namespace mv::platform::win32 {

using NotifyIconCall = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;

// Shell_NotifyIconW unless a test put something else here; replaced only while no tray is in use.
NotifyIconCall& tray_notify_icon();

// Takes the icon away and forgets the tray (tray::remove), so that a test can build another.
void reset_tray();

}  // namespace mv::platform::win32
