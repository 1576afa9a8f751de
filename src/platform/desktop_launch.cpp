// Provides: the argument vectors and environment of the Explorer and PowerShell starts, on every system.
// Leaves out: starting them (platform/win32/desktop.cpp) and the Linux stand-in's record.
#include "platform/desktop.h"

#include "platform/process.h"
#include "platform/system_programs.h"

namespace mv::platform::desktop {

Launch explorer_launch(const std::string& argument) {
    // In quotes whatever it holds: Explorer splits its line at commas outside quotes ("D:\Clips,2024" would
    // open "D:\Clips"). Quoted by the C runtime's rules, so that a trailing "\" does not take the quote.
    return Launch{{system_program_path(SystemProgram::explorer), quote_windows_arg(argument, true)}, {}, true};
}

Launch explorer_file_launch(const std::string& file, bool reveal) {
    std::string path = file;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    // Windows file names never hold a '"', so the quotes cannot be closed from inside the name.
    const std::string quoted = "\"" + path + "\"";
    return Launch{{system_program_path(SystemProgram::explorer), reveal ? "/select," + quoted : quoted}, {}, true};
}

Launch clipboard_launch(const std::string& file) {
    return Launch{{system_program_path(SystemProgram::powershell), "-NoProfile", "-NonInteractive", "-Command",
                   std::string("Set-Clipboard -LiteralPath $env:") + kClipboardPathVar},
                  {{kClipboardPathVar, file}}};
}

}  // namespace mv::platform::desktop
