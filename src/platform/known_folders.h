#pragma once
// The user's folders as the system records them, wherever the user moved them.
#include <functional>
#include <optional>
#include <string>

namespace mv::platform {

// The user's Videos folder (Windows: the Videos known folder, also when moved to another disk or a synced
// folder); nothing where the system records none (Linux), and the caller falls back on the home folder.
std::optional<std::string> videos_folder();

// Empty (the default): the system's answer. Tests fix the answer while they run.
std::function<std::optional<std::string>()>& videos_folder_override();

}  // namespace mv::platform
