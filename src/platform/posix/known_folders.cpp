// Provides: no recorded Videos folder: Linux desktops keep theirs in a file of their own, which the program
// does not read; the caller takes the home folder's "Videos". Leaves out: the XDG user-dirs file.
#include "platform/known_folders.h"

namespace mv::platform {

std::optional<std::string> videos_folder() {
    if (const auto& override = videos_folder_override()) return override();
    return std::nullopt;
}

std::function<std::optional<std::string>()>& videos_folder_override() {
    static auto& override = *new std::function<std::optional<std::string>()>;
    return override;
}

}  // namespace mv::platform
