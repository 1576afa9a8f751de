#pragma once
// What the program asks of the Windows desktop: Explorer opening a folder or a file, and PowerShell
// putting a file on the clipboard. The Linux stand-in starts nothing and records each request.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace mv::platform::desktop {

// The clipboard's file path travels in this variable of PowerShell's environment, never inside its
// script text, so no file name can end the script's string or add to it.
inline constexpr const char* kClipboardPathVar = "MIREVOLT_CLIPBOARD_PATH";

// A program start as argument vector and added environment; the same on every system.
struct Launch {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;
    bool verbatim = false;  // the arguments go onto the command line as written (already quoted)
};
// Explorer opening a folder: the argument written in quotes, always (Explorer reads its line as below).
Launch explorer_launch(const std::string& argument);
// Explorer showing a file selected in its folder (`reveal`) or opening it with its program. Explorer
// reads its own command line, splitting at commas outside quotes: the path, with "\" separators, is
// written in quotes so that commas and spaces in names reach it whole.
Launch explorer_file_launch(const std::string& file, bool reveal);
Launch clipboard_launch(const std::string& file);

// Whether Explorer would take the text for a switch ("/select,..." or ",") rather than a path.
bool explorer_reads_as_switch(std::string_view path);

// Starts Explorer with one argument and does not wait for it; the system's text when it cannot start.
Status open_in_explorer(const std::string& argument);
// The same for a file, shown selected or opened (explorer_file_launch).
Status open_file_in_explorer(const std::string& file, bool reveal);
// Places the file itself on the clipboard and waits; an error when PowerShell cannot start or fails.
Status copy_file_to_clipboard(const std::string& file);

// The Linux stand-in's record of the latest 64 requests, oldest first (always empty on Windows).
struct Request {
    Launch launch;
    std::string clipboard;  // the file a clipboard request placed there
};
std::vector<Request> take_requests();
// Makes the stand-in's clipboard copies fail (tests of the failure text).
void set_clipboard_fails(bool fails);

}  // namespace mv::platform::desktop
