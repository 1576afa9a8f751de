// Provides: a line on standard output, flushed, for the terminal that started the Linux host.
// Leaves out: any colour or terminal detection.
#include "platform/console.h"

#include <cstdio>

namespace mv::platform {

void console_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace mv::platform
