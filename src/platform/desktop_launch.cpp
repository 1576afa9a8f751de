// Provides: the argument vectors and environment of the Explorer and PowerShell starts, on every system.
// Leaves out: starting them (platform/win32/desktop.cpp) and the Linux stand-in's record.
#include "platform/desktop.h"

namespace mv::platform::desktop {

Launch explorer_launch(const std::string& argument) { return Launch{{"explorer.exe", argument}, {}}; }

Launch clipboard_launch(const std::string& file) {
    return Launch{{"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
                   std::string("Set-Clipboard -LiteralPath $env:") + kClipboardPathVar},
                  {{kClipboardPathVar, file}}};
}

}  // namespace mv::platform::desktop
