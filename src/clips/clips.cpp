/*
 * Decides whether a path lies inside the clips folder and turns clip paths into flat preview keys.
 * Windows-style paths are split into a prefix, a root flag and components, and compared component
 * by component. The resolve, library-file and asset-scope checks all go through path_below_folder.
 * The chosen ffmpeg path and the asset scope folder are process-wide values kept under locks in
 * heap objects that are never freed. Ffmpeg commands run at below-normal priority and are awaited
 * with no time limit.
 */
#include "clips/clips.h"

#include <mutex>

#include "app.h"
#include "capture/ffmpeg.h"
#include "log.h"
#include "platform/dir.h"
#include "platform/disk.h"
#include "platform/fs.h"
#include "state/state.h"

namespace mv {

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Only ASCII letters are raised; every other byte comes back unchanged.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A letter then a colon, as in "c:"; no separator has to follow.
bool is_drive(std::string_view p) {
    return p.size() >= 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

// A path split for comparison: its prefix (drive, share, device or long-path form, the drive letter
// in upper case), whether a root separator follows it, and its components with where each ends.
struct SplitPath {
    std::string prefix;
    bool rooted = false;
    std::vector<std::string_view> parts;
    std::vector<std::size_t> ends;  // offset just past each component in the original text
    bool climbs = false;            // holds a ".." component
};

// The next component from `pos` (separators skipped); empty at the end.
std::string_view next_component(std::string_view p, std::size_t& pos) {
    while (pos < p.size() && is_sep(p[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < p.size() && !is_sep(p[pos])) ++pos;
    return p.substr(start, pos - start);
}

// E.g. "c:/Clips/x.mp4" gives prefix "C:", rooted, parts "Clips" (end 8) and "x.mp4" (end 14).
// Components are never resolved lexically: ".." stays in parts and only sets climbs.
SplitPath split_path(std::string_view p) {
    SplitPath out;
    std::size_t pos = 0;
    // Only the drive letter is case-folded, so "c:" matches "C:", but server, share and component
    // names compare exactly.
    if (p.substr(0, 4) == "\\\\?\\") {
        pos = 4;
        if (p.size() >= 8 && p.substr(4, 4) == "UNC\\") {
            pos = 8;
            const std::string_view server = next_component(p, pos);
            const std::string_view share = next_component(p, pos);
            out.prefix = "\\\\?\\UNC\\" + std::string(server) + "\\" + std::string(share);
        } else if (is_drive(p.substr(4))) {
            out.prefix = std::string("\\\\?\\") + upper_ascii(p[4]) + ":";
            pos = 6;
        } else {
            out.prefix = "\\\\?\\" + std::string(next_component(p, pos));
        }
    } else if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
        pos = 2;
        // "//./dev" also matches, because either slash counts; the rebuilt prefix always uses
        // backslashes, so slash and backslash spellings of a share give equal prefixes.
        if (p.size() >= 4 && p[2] == '.' && is_sep(p[3])) {
            pos = 4;
            out.prefix = "\\\\.\\" + std::string(next_component(p, pos));
        } else {
            const std::string_view server = next_component(p, pos);
            const std::string_view share = next_component(p, pos);
            out.prefix = "\\\\" + std::string(server) + "\\" + std::string(share);
        }
    } else if (is_drive(p)) {
        out.prefix = std::string(1, upper_ascii(p[0])) + ":";
        pos = 2;
    }
    // Shares, devices and long-path forms are always rooted; a drive or nothing only with a separator.
    out.rooted = (!out.prefix.empty() && out.prefix[0] == '\\') || (pos < p.size() && is_sep(p[pos]));
    for (;;) {
        const std::string_view part = next_component(p, pos);
        if (part.empty()) break;
        // "." is dropped, so "C:\a\.\b" and "C:\a\b" split alike.
        if (part == ".") continue;
        if (part == "..") out.climbs = true;
        out.parts.push_back(part);
        // These offsets let path_below_folder slice the remainder out of the original text.
        out.ends.push_back(pos);
    }
    return out;
}

struct AssetScope {
    std::mutex mu;
    std::optional<std::string> folder;
};

AssetScope& asset_scope() {
    static AssetScope& scope = *new AssetScope;
    return scope;
}

}  // namespace

// An empty folder or one that is not a full path matches nothing, so a relative path can never be
// accepted against a relative folder.
std::optional<std::string_view> path_inside_folder(std::string_view path, std::string_view folder) {
    if (folder.empty() || !platform::is_full_path(folder)) return std::nullopt;
    return path_below_folder(path, folder);
}

// The result views into `path`, so the caller must keep it alive. E.g. "C:\Clips\a\b.mp4" below
// "c:/Clips/" yields "a\b.mp4"; a path equal to the folder yields an empty view.
std::optional<std::string_view> path_below_folder(std::string_view path, std::string_view folder) {
    const SplitPath p = split_path(path);
    const SplitPath f = split_path(folder);
    // Any ".." in the path rejects it, even one that would stay inside. The root check keeps the
    // drive-relative "C:Clips" from matching "C:\Clips".
    if (p.climbs || p.prefix != f.prefix || p.rooted != f.rooted || p.parts.size() < f.parts.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < f.parts.size(); ++i) {
        if (p.parts[i] != f.parts[i]) return std::nullopt;
    }
    // Below a folder without components (a bare root) the rest starts at the first component.
    std::size_t rest = !f.parts.empty()   ? p.ends[f.parts.size() - 1]
                       : p.parts.empty() ? path.size()
                                         : p.ends[0] - p.parts[0].size();
    while (rest < path.size() && is_sep(path[rest])) ++rest;
    return path.substr(rest);
}

std::string clips_folder(App& app) {
    // Reads the setting under the settings guard and returns a copy.
    return app.state<AppState>().settings.with([](const Settings& s) { return s.storage.clips_dir; });
}

Result<std::string> resolve_clip(App& app, std::string_view path) {
    std::string owned(path);
    // A failed check is reported as kClipNotFound; on success the caller gets its own copy of the
    // path.
    if (!is_clip_of(owned, clips_folder(app))) return make_error(kClipNotFound);
    return owned;
}

// Accepts only files the program lays out itself: "<thumbs or tracks>/name", "<thumbs or
// tracks>/<key form>/name" or ".share/name", relative to the clips folder.
bool is_library_file(const std::string& path, std::string_view folder) {
    const auto rest = path_inside_folder(path, folder);
    if (!rest) return false;
    const SplitPath parts = split_path(*rest);
    // The remainder must be relative and hold two or three components.
    if (parts.parts.size() < 2 || parts.parts.size() > 3 || !parts.prefix.empty() || parts.rooted) return false;
    const std::string_view own = parts.parts[0];
    const bool previews = own == kThumbsFolder || own == kTracksFolder;
    if (!previews && own != ".share") return false;
    if (parts.parts.size() == 3 && (!previews || parts.parts[1] != kPreviewKeyForm)) return false;
    // The entry must exist as a file before the canonical check runs.
    if (!platform::is_file(path)) return false;
    // Made by the program in place: what a link there leads to lies elsewhere.
    const auto real = platform::canonical_path(path);
    const auto root = platform::canonical_path(std::string(folder));
    return real && root && path_below_folder(*real, *root).has_value();
}

Result<std::string> resolve_library_file(App& app, std::string_view path) {
    std::string owned(path);
    const std::string folder = clips_folder(app);
    // Accepts either a clip or a program-made library file; anything else is kClipNotFound.
    if (!is_clip_of(owned, folder) && !is_library_file(owned, folder)) return make_error(kClipNotFound);
    return owned;
}

// Builds the three-level layout that is_library_file accepts for preview files.
std::string preview_folder(std::string_view clips_dir, std::string_view previews) {
    return platform::path_join(platform::path_join(clips_dir, previews), kPreviewKeyForm);
}

// E.g. "C:\Clips\game\a.mp4" with folder "C:\Clips" gives "game~_a.mp4", while the outside clip
// "D:\x\a.mp4" gives "D~;~_x~_a.mp4". Doubling '~' keeps a literal tilde apart from the escapes.
std::string preview_key(std::string_view clip, std::string_view folder) {
    const auto below = path_below_folder(clip, folder);
    const SplitPath split = split_path(below.value_or(clip));
    std::vector<std::string_view> parts;
    // The prefix is kept only for clips outside the folder, so their keys carry the drive or
    // share.
    if (!below && !split.prefix.empty()) parts.push_back(split.prefix);
    parts.insert(parts.end(), split.parts.begin(), split.parts.end());
    // Every folder is followed by "~_"; the clips folder's own clips start with it, as after an empty one.
    std::string key = parts.size() == 1 ? "~_" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        for (const char c : parts[i]) {
            if (c == '~') key += "~~";
            else if (c == ':') key += "~;";
            else if (c == '\\' || c == '/') key += "~_";  // only in a share's or a device's prefix
            else key += c;
        }
        if (i + 1 < parts.size()) key += "~_";
    }
    return key;
}

namespace {

// nullopt means no path has been chosen.
Guarded<std::optional<std::string>>& library_ffmpeg_slot() {
    static auto& slot = *new Guarded<std::optional<std::string>>(std::nullopt);
    return slot;
}

}  // namespace

// A chosen path wins; otherwise the search runs again on every call, since its result is not
// stored.
std::optional<std::string> library_ffmpeg() {
    if (auto chosen = library_ffmpeg_slot().copy()) return chosen;
    return find_ffmpeg();
}

// Passing nullopt clears the choice and brings back the search.
void set_library_ffmpeg(std::optional<std::string> path) {
    library_ffmpeg_slot().with([&](std::optional<std::string>& slot) { slot = std::move(path); });
}

Result<platform::ProcessOptions> ffmpeg_command() {
    auto ffmpeg = library_ffmpeg();
    if (!ffmpeg) return make_error(kFfmpegMissing);
    platform::ProcessOptions command;
    // argv holds only the executable; callers append the arguments.
    command.argv = {*ffmpeg};
    command.priority = platform::Priority::below_normal;
    return command;
}

// Returns false when the run cannot start. ended_at_exit is optional and is written only after a
// successful start.
bool run_ffmpeg_task(platform::ProcessOptions command, std::vector<std::string> temporary_files, bool* ended_at_exit) {
    auto run = LibraryRun::start(std::move(command), std::move(temporary_files));
    if (!run) return false;
    platform::Process& process = run->process();
    // No limit of our own: a trim of a long clip may take minutes.
    std::optional<int> code;
    while (!(code = process.wait_for(std::chrono::hours(24)))) {
        // When no exit code came back and the pid is gone, the loop stops and the task counts as
        // failed.
        if (!platform::process_exists(process.pid())) break;
    }
    if (ended_at_exit) *ended_at_exit = run->ended_at_exit();
    return code && *code == 0;
}

// Returns (available, total) in decimal gigabytes, e.g. 250000000000 bytes becomes 250.0. The
// folder is created first so it can be queried, and a failed create is ignored.
std::optional<std::pair<double, double>> disk_space_gb(const std::string& folder) {
    (void)platform::create_dirs(folder);
    auto space = platform::disk_space(folder);
    if (!space) return std::nullopt;
    return std::make_pair(static_cast<double>(space->available) / 1e9, static_cast<double>(space->total) / 1e9);
}

void update_asset_scope(App& app, const std::string& folder) {
    (void)app;
    (void)platform::create_dirs(folder);
    // The folder is stored even then, and asset_scope_allows rejects every path against it,
    // because path_inside_folder requires a full folder path.
    if (folder.empty() || !platform::is_full_path(folder)) {
        log_line("asset scope: pasta de clipes sem caminho completo: " + folder);
    }
    AssetScope& scope = asset_scope();
    std::lock_guard lock(scope.mu);
    scope.folder = folder;
}

// Returns a copy taken under the lock; nullopt until update_asset_scope has run.
std::optional<std::string> asset_scope_folder() {
    AssetScope& scope = asset_scope();
    std::lock_guard lock(scope.mu);
    return scope.folder;
}

// With no scope folder set, every path is refused.
bool asset_scope_allows(std::string_view path) {
    const auto folder = asset_scope_folder();
    return folder && path_inside_folder(path, *folder).has_value();
}

}  // namespace mv
