#pragma once
// Start at the user's logon. Windows: a value under HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
// Linux stand-in: a file "autostart" in `data_dir` holding the same command line.
#include <string>
#include <vector>

#include "util/result.h"

namespace mv::platform {

struct AutostartEntry {
    std::string app_name;           // the Run value's name
    std::string exe_path;           // the program to start
    std::vector<std::string> args;  // its arguments
    std::string data_dir;           // Linux stand-in only
};

// The registered command line: the quoted executable path, then each argument after one space.
std::string autostart_command(const AutostartEntry& entry);

Status autostart_enable(const AutostartEntry& entry);
Status autostart_disable(const AutostartEntry& entry);  // absent already is success
Result<bool> autostart_is_enabled(const AutostartEntry& entry);

}  // namespace mv::platform
