#pragma once
// The native dialog that lets the user choose a folder or files for the page.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace mv::platform {

struct FileDialogOptions {
    bool directory = false;
    bool multiple = false;
    std::string default_path;
    std::string title;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

// The chosen paths; nothing when the user cancels.
Result<std::optional<std::vector<std::string>>> open_file_dialog(const FileDialogOptions& options);

}  // namespace mv::platform
