// Provides: the Windows names of the system's programs, for the stand-ins' records.
// Leaves out: any real counterpart on Linux; nothing here is started as such.
#include "platform/system_programs.h"

namespace mv::platform {

std::string system_program_path(SystemProgram program) {
    switch (program) {
        case SystemProgram::reg: return "reg";
        case SystemProgram::powershell: return "powershell.exe";
        case SystemProgram::explorer: break;
    }
    return "explorer.exe";
}

}  // namespace mv::platform
