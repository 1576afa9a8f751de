// Provides: the Linux stand-in of the file dialog, which answers as a cancelled dialog.
// Leaves out: any dialog on screen; one line on standard error tells what was asked.
#include <cstdio>

#include "platform/file_dialog.h"

namespace mv::platform {

Result<std::optional<std::vector<std::string>>> open_file_dialog(const FileDialogOptions& options) {
    std::fprintf(stderr, "file dialog: %s (cancelled)\n", options.title.c_str());
    return std::optional<std::vector<std::string>>{};
}

}  // namespace mv::platform
