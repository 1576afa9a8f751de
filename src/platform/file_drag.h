#pragma once
// Dragging files out of the main window into another program (a chat, the file manager).
#include <string>
#include <vector>

#include "util/result.h"

namespace mv::platform {

// Starts a drag of these files and returns when it ends.
Status drag_files_out(const std::vector<std::string>& paths);

}  // namespace mv::platform
