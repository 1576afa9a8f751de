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

bool is_clip_name(std::string_view name) {
    const std::string ext = extension_lower(name);
    return ext == "mp4" || ext == "mkv";
}

// The library's own folders (".thumbs", ".tracks", ".share") and the buffer's working folders,
// should the buffer live inside the clips folder, hold no clips.
bool is_game_folder_name(std::string_view name) { return !name.starts_with('.') && !name.starts_with("mirevolt-"); }

// The clips folder's real place, links resolved, to tell where a listed clip really lies.
class RealRoot {
public:
    explicit RealRoot(const std::string& folder) : root_(platform::canonical_path(folder)) {}

    // Whether the real place of `path` lies inside the clips folder's; unknown counts as outside.
    bool holds(const std::string& path) const {
        if (!root_) return false;
        const auto real = platform::canonical_path(path);
        return real && path_below_folder(*real, *root_).has_value();
    }

private:
    std::optional<std::string> root_;
};

// Appends the clips lying directly in `folder`. A folder reached through a link is outside as a
// whole; in any other, only an entry that is itself a link needs its real place looked up.
void scan_clip_folder(std::vector<ClipFile>& out, const std::string& folder, const std::string& game,
                      bool folder_outside, const RealRoot& root) {
    auto entries = platform::list_dir(folder);
    if (!entries) return;
    for (auto& entry : *entries) {
        if (!is_clip_name(entry.name)) continue;
        const bool outside = folder_outside || (entry.link && !root.holds(entry.path));
        out.push_back(ClipFile{std::move(entry.path), game, entry.bytes, entry.modified, outside});
    }
}

}  // namespace

std::vector<ClipFile> collect_clips(const std::string& folder) {
    std::vector<ClipFile> clips;
    const RealRoot root(folder);
    scan_clip_folder(clips, folder, "Outros", false, root);
    if (auto entries = platform::list_dir(folder)) {
        for (const auto& entry : *entries) {
            if (!platform::is_dir(entry.path) || !is_game_folder_name(entry.name)) continue;
            scan_clip_folder(clips, entry.path, entry.name, entry.link && !root.holds(entry.path), root);
        }
    }
    std::stable_sort(clips.begin(), clips.end(),
                     [](const ClipFile& a, const ClipFile& b) { return a.modified > b.modified; });
    return clips;
}

bool is_listed_clip_path(std::string_view path, std::string_view folder) {
    const auto rest = path_inside_folder(path, folder);
    if (!rest) return false;
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= rest->size()) {
        const std::size_t end = std::min(rest->find_first_of("\\/", pos), rest->size());
        if (end > pos) parts.push_back(rest->substr(pos, end - pos));
        pos = end + 1;
    }
    if (parts.empty() || parts.size() > 2 || !is_clip_name(parts.back())) return false;
    return parts.size() == 1 || is_game_folder_name(parts.front());
}

std::string favorite_key(std::string_view path) {
    std::string key(path);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

FavoriteSet::FavoriteSet(const std::vector<std::string>& favorites) {
    keys_.reserve(favorites.size());
    for (const auto& f : favorites) keys_.insert(favorite_key(f));
}

bool FavoriteSet::holds(std::string_view path) const { return keys_.contains(favorite_key(path)); }

}  // namespace mv
