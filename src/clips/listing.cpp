#include <algorithm>

#include "clips/clips.h"
#include "platform/dir.h"
#include "platform/fs.h"
#include "util/unicode_case.h"

namespace mv {

namespace {

// The file name's extension in lower case: the part after its last "."; none for a name whose only
// "." is its first character, and none for "..".
std::string extension_lower(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
    return to_lower_full(name.substr(dot + 1));
}

}  // namespace

void scan_clip_folder(std::vector<ClipFile>& out, const std::string& folder, const std::string& game) {
    auto entries = platform::list_dir(folder);
    if (!entries) return;
    for (auto& entry : *entries) {
        const std::string ext = extension_lower(entry.name);
        if (ext != "mp4" && ext != "mkv") continue;
        out.push_back(ClipFile{std::move(entry.path), game, entry.bytes, entry.modified});
    }
}

std::vector<ClipFile> collect_clips(const std::string& folder) {
    std::vector<ClipFile> clips;
    scan_clip_folder(clips, folder, "Outros");
    if (auto entries = platform::list_dir(folder)) {
        for (const auto& entry : *entries) {
            if (!platform::is_dir(entry.path)) continue;
            // The library's own folders (".thumbs", ".tracks", ".share") and the buffer's working
            // folders, should the buffer live inside the clips folder.
            if (entry.name.starts_with('.') || entry.name.starts_with("mirevolt-")) continue;
            scan_clip_folder(clips, entry.path, entry.name);
        }
    }
    std::stable_sort(clips.begin(), clips.end(),
                     [](const ClipFile& a, const ClipFile& b) { return a.modified > b.modified; });
    return clips;
}

}  // namespace mv
