// Provides: the Linux stand-in of dragging files out, which only records the drag.
// Leaves out: any real drag and drop; one line per file on standard error.
#include <cstdio>

#include "platform/file_drag.h"

namespace mv::platform {

Status drag_files_out(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) std::fprintf(stderr, "drag out: %s\n", path.c_str());
    return {};
}

}  // namespace mv::platform
