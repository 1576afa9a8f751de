// Provides: the Videos known folder (SHGetKnownFolderPath), not verified, so that a folder not made yet
// or on a disk that is away still gives its path. Leaves out: the other known folders, which nothing asks.
#include "platform/known_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/utf16.h"

namespace mv::platform {

std::optional<std::string> videos_folder() {
    if (const auto& override = videos_folder_override()) return override();
    PWSTR path = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_Videos, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::optional<std::string> out;
    if (SUCCEEDED(found) && path && *path) out = win32::to_utf8(path);
    CoTaskMemFree(path);
    return out;
}

std::function<std::optional<std::string>()>& videos_folder_override() {
    static auto& override = *new std::function<std::optional<std::string>()>;
    return override;
}

}  // namespace mv::platform
