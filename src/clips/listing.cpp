#include <algorithm>
#include <unordered_map>

#include "clips/clips.h"
#include "clips/media.h"
#include "log.h"
#include "platform/dir.h"
#include "platform/folder.h"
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

// A folder the listing scans: the clips folder itself or a game folder directly in it.
struct ScannedFolder {
    std::string path;
    std::string game;
    std::optional<std::string> real;  // its real place, links resolved; nothing when that cannot be told
    bool link = false;
    bool outside = false;                // a link to a place outside the clips folder
    std::vector<std::string> also_from;  // links in the clips folder that lead to this same folder
};

// Where a clip found in a folder really is, for telling a file reached twice.
struct Found {
    std::size_t folder = 0;
    std::optional<std::string> link_target;  // set for an entry that is itself a link
};

bool lies_below(const std::optional<std::string>& real, const std::optional<std::string>& root) {
    return real && root && path_below_folder(*real, *root).has_value();
}

// The real place of a file found in `folder` that is no link of its own.
std::optional<std::string> real_place(const ScannedFolder& folder, const std::string& path) {
    if (!folder.real) return std::nullopt;
    return platform::path_join(*folder.real, platform::path_file_name(path));
}

// The game folders of the clips folder, each real folder once: a link that leads to a folder
// listed already (or to the clips folder itself) is only another way to it. A real folder is kept
// before a link to it, so its clips carry their own paths.
std::vector<ScannedFolder> folders_to_scan(const std::string& root) {
    const std::optional<std::string> root_real = platform::canonical_path(root);
    std::vector<ScannedFolder> folders;
    folders.push_back(ScannedFolder{root, "Outros", root_real, false, false, {}});
    auto entries = platform::list_dir(root);
    if (!entries) return folders;
    for (auto& entry : *entries) {
        if (!platform::is_dir(entry.path) || !is_game_folder_name(entry.name)) continue;
        ScannedFolder folder{entry.path, entry.name, std::nullopt, entry.link, false, {}};
        if (entry.link) {
            folder.real = platform::canonical_path(entry.path);
            folder.outside = !lies_below(folder.real, root_real);
        } else if (root_real) {
            folder.real = platform::path_join(*root_real, platform::path_file_name(entry.path));
        }
        folders.push_back(std::move(folder));
    }
    std::unordered_map<std::string, std::size_t> by_real;
    std::vector<bool> dropped(folders.size(), false);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (!folders[i].real || folders[i].link) continue;
        by_real.emplace(*folders[i].real, i);
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (!folders[i].real || !folders[i].link) continue;
        const auto [kept, fresh] = by_real.emplace(*folders[i].real, i);
        if (fresh) continue;
        folders[kept->second].also_from.push_back(folders[i].path);
        dropped[i] = true;
    }
    std::vector<ScannedFolder> kept;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (!dropped[i]) kept.push_back(std::move(folders[i]));
    }
    return kept;
}

// Appends the clips lying directly in `folder`. An entry that is itself a link counts only when it
// leads to a clip file: a link named like a clip that leads to any other file is no clip.
void scan_clip_folder(std::vector<ClipFile>& out, std::vector<Found>& found, const ScannedFolder& folder,
                      std::size_t index, const std::optional<std::string>& root_real) {
    auto entries = platform::list_dir(folder.path);
    if (!entries) return;
    for (auto& entry : *entries) {
        if (!is_clip_name(entry.name)) continue;
        Found where{index, std::nullopt};
        bool outside = folder.outside;
        if (entry.link) {
            where.link_target = platform::canonical_path(entry.path);
            if (!where.link_target || !is_clip_name(platform::path_file_name(*where.link_target))) continue;
            outside = outside || !lies_below(where.link_target, root_real);
        }
        ClipFile clip{std::move(entry.path), folder.game, entry.bytes, entry.modified, outside, {}, entry.link};
        for (const auto& other : folder.also_from) {
            clip.other_paths.push_back(platform::path_join(other, platform::path_file_name(clip.path)));
        }
        out.push_back(std::move(clip));
        found.push_back(std::move(where));
    }
}

// A clip reached through a link as well as in its own place is listed once, in its own place, with
// the link's path kept among its other paths.
void merge_linked_clips(std::vector<ClipFile>& clips, const std::vector<Found>& found,
                        const std::vector<ScannedFolder>& folders) {
    if (std::none_of(found.begin(), found.end(), [](const Found& f) { return f.link_target.has_value(); })) return;
    std::unordered_map<std::string, std::size_t> by_real;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (found[i].link_target) continue;
        if (auto real = real_place(folders[found[i].folder], clips[i].path)) by_real.emplace(std::move(*real), i);
    }
    std::vector<bool> merged(clips.size(), false);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (!found[i].link_target) continue;
        const auto [kept, fresh] = by_real.emplace(*found[i].link_target, i);
        if (fresh) continue;
        ClipFile& into = clips[kept->second];
        into.other_paths.push_back(std::move(clips[i].path));
        for (auto& other : clips[i].other_paths) into.other_paths.push_back(std::move(other));
        merged[i] = true;
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (merged[i]) continue;
        if (next != i) clips[next] = std::move(clips[i]);
        ++next;
    }
    clips.resize(next);
}

}  // namespace

std::vector<ClipFile> collect_clips(const std::string& folder) {
    std::vector<ClipFile> clips;
    std::vector<Found> found;
    const std::vector<ScannedFolder> folders = folders_to_scan(folder);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        scan_clip_folder(clips, found, folders[i], i, folders.front().real);
    }
    merge_linked_clips(clips, found, folders);
    std::stable_sort(clips.begin(), clips.end(),
                     [](const ClipFile& a, const ClipFile& b) { return a.modified > b.modified; });
    return clips;
}

bool is_clip_of(const std::string& path, std::string_view folder) {
    if (!is_listed_clip_path(path, folder) || !platform::is_file(path)) return false;
    if (!platform::is_link(path)) return true;
    const auto real = platform::canonical_path(path);
    return real && is_clip_name(platform::path_file_name(*real));
}

bool is_listed_clip_path(std::string_view path, std::string_view folder) {
    const auto rest = path_inside_folder(path, folder);
    if (!rest) return false;
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= rest->size()) {
        const std::size_t end = std::min(rest->find_first_of("\\/", pos), rest->size());
        if (end > pos && rest->substr(pos, end - pos) != ".") parts.push_back(rest->substr(pos, end - pos));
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

std::string incomplete_sound_mark(std::string_view clips_dir, std::string_view clip) {
    return platform::path_join(platform::path_join(clips_dir, kIncompleteSoundFolder),
                               preview_file_key(preview_key(clip, clips_dir)));
}

namespace {

// What a mark holds: the file it was made for, by its size and last-write time, "{bytes} {100 ns}".
std::string mark_text(const platform::FileInfo& clip) {
    return std::to_string(clip.bytes) + " " + std::to_string(clip.modified_100ns) + "\n";
}

// Marks written before they named their file are empty, made right after their clip was written: such
// a mark is taken for the file last written at most this long before it, and for no other.
constexpr std::int64_t kUnnamedMarkReach = 120 * static_cast<std::int64_t>(platform::kTicksPerSecond);

}  // namespace

void mark_saved_clip_sound(const std::string& clip, bool incomplete) {
    const std::string clips_dir = platform::path_parent(platform::path_parent(clip));
    const std::string mark = incomplete_sound_mark(clips_dir, clip);
    // Made anew for this file; an earlier file of the path leaves none.
    (void)platform::remove_file(mark);
    if (!incomplete) return;
    const auto file = platform::file_info(clip);
    if (!file) {
        log_line("falha ao marcar o som incompleto de " + clip + ": " + platform::os_error_text(platform::last_os_error()));
        return;
    }
    Status made = platform::create_dirs(platform::path_parent(mark));
    if (made) made = platform::create_new_file(mark);
    if (made && !platform::append_file(mark, mark_text(*file))) {
        made = make_error(platform::os_error_text(platform::last_os_error()));
        (void)platform::remove_file(mark);
    }
    if (!made) log_line("falha ao marcar o som incompleto de " + clip + ": " + made.error());
}

IncompleteSoundSet::IncompleteSoundSet(const std::string& clips_dir) : clips_dir_(clips_dir) {
    // Names as the system spells them, as the keys of the clips' own paths are.
    const std::string folder = platform::path_join(clips_dir, kIncompleteSoundFolder);
    auto entries = platform::list_folder(folder);
    if (!entries) return;
    for (auto& e : *entries) {
        if (!e.is_dir) marks_.insert(std::move(e.name));
    }
}

bool IncompleteSoundSet::holds(const ClipFile& clip) const {
    if (marks_.empty()) return false;
    const std::string name = preview_file_key(preview_key(clip.path, clips_dir_));
    if (!marks_.contains(name)) return false;
    const std::string mark = platform::path_join(platform::path_join(clips_dir_, kIncompleteSoundFolder), name);
    const auto file = platform::file_info(clip.path);
    const auto made = platform::file_info(mark);
    const auto text = platform::read_file_part(mark, 0, 64);
    if (!file || !made || text.kind != platform::ReadOutcome::Kind::ok) return false;
    if (text.bytes.empty()) {
        const std::int64_t after = made->modified_100ns - file->modified_100ns;
        return after >= 0 && after <= kUnnamedMarkReach;
    }
    return text.bytes == mark_text(*file);
}

bool FavoriteSet::holds_any(const ClipFile& clip) const {
    if (holds(clip.path)) return true;
    return std::any_of(clip.other_paths.begin(), clip.other_paths.end(),
                       [&](const std::string& other) { return holds(other); });
}

}  // namespace mv
