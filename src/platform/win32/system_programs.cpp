// Provides: the full paths of reg.exe, explorer.exe and PowerShell, from GetSystemDirectoryW and
// GetWindowsDirectoryW. Leaves out: checking that the file is there; a start reports that.
#include "platform/system_programs.h"

#include <windows.h>

#include "platform/win32/utf16.h"

namespace mv::platform {

namespace {

using Folder = UINT(WINAPI*)(LPWSTR, UINT);

// The folder, or `fallback` in the unlikely case the system cannot say.
std::wstring system_folder(Folder ask, const wchar_t* fallback) {
    std::wstring buf(MAX_PATH, L'\0');
    UINT n = ask(buf.data(), static_cast<UINT>(buf.size()));
    if (n >= buf.size()) {
        buf.resize(n);
        n = ask(buf.data(), static_cast<UINT>(buf.size()));
    }
    if (n == 0 || n >= buf.size()) return fallback;
    buf.resize(n);
    return buf;
}

}  // namespace

std::string system_program_path(SystemProgram program) {
    const std::wstring system = system_folder(GetSystemDirectoryW, L"C:\\Windows\\System32");
    switch (program) {
        case SystemProgram::reg: return win32::to_utf8(system + L"\\reg.exe");
        case SystemProgram::powershell:
            return win32::to_utf8(system + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
        case SystemProgram::explorer: break;
    }
    return win32::to_utf8(system_folder(GetWindowsDirectoryW, L"C:\\Windows") + L"\\explorer.exe");
}

}  // namespace mv::platform
