// Provides: the command line that start at logon registers, the same text on every system.
// Leaves out: quoting of the arguments, which are the program's own fixed texts ("--minimized").
#include "platform/autostart.h"

namespace mv::platform {

std::string autostart_command(const AutostartEntry& entry) {
    std::string command = "\"" + entry.exe_path + "\"";
    for (const std::string& arg : entry.args) {
        command += ' ';
        command += arg;
    }
    return command;
}

}  // namespace mv::platform
