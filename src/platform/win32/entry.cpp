// Provides: the Windows GUI entry (no console window); the command line split and passed on as UTF-8.
// Leaves out: the ANSI command line; an argument that is not valid UTF-16 arrives with U+FFFD in it.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "main/app_main.h"
#include "platform/win32/utf16.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    std::vector<std::string> args;
    int argc = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
        for (int i = 0; i < argc; ++i) args.push_back(mv::platform::win32::to_utf8(argv[i]));
        LocalFree(argv);
    }
    return mv::app_main(std::move(args));
}
