#pragma once
// The system's own programs that the program starts, by their full path in the system's folders: a bare
// name would go through the search path, which on Windows looks in the current folder first.
#include <string>

namespace mv::platform {

enum class SystemProgram { reg, explorer, powershell };

// Windows: reg.exe and PowerShell under the System folder, explorer.exe in the Windows folder.
// Linux: the bare Windows names, which the stand-ins only record.
std::string system_program_path(SystemProgram program);

}  // namespace mv::platform
