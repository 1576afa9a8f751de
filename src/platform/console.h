#pragma once
// A line for whoever started the program from a terminal.
#include <string_view>

namespace mv::platform {

// Writes the line and a line break to standard output at once.
void console_line(std::string_view line);

}  // namespace mv::platform
