// Provides: Windows command-line quoting as the C runtime splits it back, as plain functions on every system.
// Leaves out: the special parsing of argv[0] (program paths never hold quotes) and cmd.exe metacharacters.
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace mv::platform {

std::string quote_windows_arg(std::string_view arg, bool always) {
    const bool plain = !always && !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos;
    if (plain) return std::string(arg);

    std::string out;
    out.reserve(arg.size() + 2);
    out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Every backslash before a quote is escaped, and the quote itself too.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so that it still closes.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string build_windows_command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line += ' ';
        line += quote_windows_arg(argv[i]);
    }
    return line;
}

std::string build_verbatim_command_line(const std::vector<std::string>& argv) {
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line += ' ';
        line += i == 0 ? quote_windows_arg(argv[i]) : argv[i];
    }
    return line;
}

}  // namespace mv::platform
