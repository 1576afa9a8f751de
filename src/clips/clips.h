#pragma once
// The clips library: the clips folder and the paths accepted inside it, the FFmpeg runs of the
// library, disk figures, the folder the page may read, the listing and the automatic cleanup.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "util/result.h"

namespace mv {

class App;

inline constexpr const char* kClipNotFound = "Clipe não encontrado na pasta de clipes.";
inline constexpr const char* kFfmpegMissing = "FFmpeg não encontrado ao lado do Mirevolt.";

// The clips folder as stored in the settings (a copy; later changes do not reach the caller).
std::string clips_folder(App& app);

// Whether `path` lies below `folder`, compared component by component: "\" and "/" both separate,
// repeated separators and "." are ignored, a drive letter's case is ignored, every other component
// compares byte for byte, the "\\?\" form matches only itself; a ".." component is refused. On
// success, the rest of `path` after the folder's components, as written.
std::optional<std::string_view> path_below_folder(std::string_view path, std::string_view folder);
// The same, for a clips folder: one that is empty or not a full path holds nothing.
std::optional<std::string_view> path_inside_folder(std::string_view path, std::string_view folder);

// A path from the page, accepted only for a clip of the clips folder (is_clip_of); returned unchanged.
Result<std::string> resolve_clip(App& app, std::string_view path);
// Whether `path` is a file the library writes for its clips: directly in ".thumbs", ".tracks" or
// ".share" of `folder`, or in the preview folders of ".thumbs" and ".tracks", and really there,
// links resolved.
bool is_library_file(const std::string& path, std::string_view folder);
// A clip, or a file the library made from one (a thumbnail, a track preview, a shared copy); the
// path unchanged, or the text of resolve_clip.
Result<std::string> resolve_library_file(App& app, std::string_view path);

// Where the thumbnails (".thumbs") and the track previews (".tracks") of a clips folder are kept: in
// the folder "v3" of each, under the clips' preview keys. Earlier versions kept them at the top of
// ".thumbs" and ".tracks", named by the path with its separators written "_", and then by the key
// below: either name may be another clip's key now ("~_a.mp4" was the clip "~_a.mp4", and is now "a.mp4"
// of the clips folder), so the files there are never read again.
inline constexpr const char* kThumbsFolder = ".thumbs";
inline constexpr const char* kTracksFolder = ".tracks";
inline constexpr const char* kPreviewKeyForm = "v3";
std::string preview_folder(std::string_view clips_dir, std::string_view previews);

// The name under which a clip's previews are kept: the components of its path below the folder, each
// folder followed by "~_" (a clip of the folder itself has "~_" in front), with "~" written "~~" and
// ":" "~;": "Jogo/a_b.mp4" is "Jogo~_a_b.mp4", "Jogo_a/b.mp4" is "Jogo_a~_b.mp4" and "Jogo_b.mp4"
// "~_Jogo_b.mp4". One key reads back to one path, so no two clips share their previews. The whole
// path's components when it is not below the folder.
std::string preview_key(std::string_view clip, std::string_view folder);

// The FFmpeg the library runs: find_ffmpeg's, unless another copy was put in its place (tests run
// a private copy, out of reach of the start-up sweep that ends processes of the program's own).
std::optional<std::string> library_ffmpeg();
void set_library_ffmpeg(std::optional<std::string> path);

// A new FFmpeg run of the library: no arguments yet, standard input from the null device, no
// console window, below-normal priority. The error text when FFmpeg is not beside the program.
Result<platform::ProcessOptions> ffmpeg_command();
// Runs it to its end on the calling worker of the blocking pool; true when it exited with code 0.
// `temporary_files` go with the run when the program ends first (LibraryRun); `ended_at_exit`, when
// given, tells whether the program's end ended it.
bool run_ffmpeg_task(platform::ProcessOptions command, std::vector<std::string> temporary_files = {},
                     bool* ended_at_exit = nullptr);

// A library FFmpeg run (a trim, a share, a probe, a clip's assembly) with the temporary files it
// writes. It dies with the program; when the program ends in order, end_library_runs ends it first
// and removes those files.
class LibraryRun {
public:
    static Result<LibraryRun> start(platform::ProcessOptions command, std::vector<std::string> temporary_files);
    LibraryRun(LibraryRun&& other) noexcept;
    LibraryRun& operator=(LibraryRun&&) = delete;
    ~LibraryRun();
    platform::Process& process() { return *process_; }
    // Ended by end_library_runs: the program is going, and its temporary files are gone with it.
    bool ended_at_exit() const { return ended_->load(); }

private:
    LibraryRun(std::uint64_t id, std::shared_ptr<platform::Process> process, std::shared_ptr<std::atomic<bool>> ended);
    std::uint64_t id_ = 0;
    std::shared_ptr<platform::Process> process_;
    std::shared_ptr<std::atomic<bool>> ended_;
};

// At the program's end: ends every library run under way, waits a short while for them to be gone
// and removes their temporary files.
void end_library_runs();

// At start: removes what runs of an earlier start left behind, by the program's own temporary names
// and only when last written before `started` (system file time): clip and recording reservations in
// the game folders, trims' temporary files there and in the clips folder itself, shares' temporary
// files and error logs in ".share", thumbnails' and track previews' in ".thumbs" and ".tracks" and in
// their preview folders.
// Nothing else is touched. Returns how many files went.
std::size_t remove_leftover_temporary_files(const std::string& clips_dir, std::uint64_t started);

// Free and total space of a folder's disk in decimal gigabytes; nothing when the query fails. The
// folder is created first (a failure is ignored).
std::optional<std::pair<double, double>> disk_space_gb(const std::string& folder);

// Creates the clips folder (a failure is ignored) and makes it the one folder the page's file
// protocol may read, with everything below it. Replaces any earlier folder.
void update_asset_scope(App& app, const std::string& folder);
// The folder the page's file protocol may currently read.
std::optional<std::string> asset_scope_folder();
// Whether the file protocol may read `path`: it lies inside the current folder, by components.
bool asset_scope_allows(std::string_view path);

// One clip found in the clips folder.
struct ClipFile {
    std::string path;
    std::string game;  // the game folder's name, or "Outros" for a file in the clips folder itself
    std::uint64_t bytes = 0;
    std::uint64_t modified = 0;  // Unix seconds
    // Reached through a link (a linked game folder, a linked file): its real place, links resolved,
    // lies outside the clips folder, or could not be told.
    bool outside = false;
    // Other paths of the same file, through links in the clips folder that lead to it; the listing
    // shows it once, and favourites and the clip saved last may name it by any of them.
    std::vector<std::string> other_paths;
    // The path is itself a link (to a clip the listing does not show in its own place): removing
    // it would free nothing.
    bool link = false;
};

// Every clip of the clips folder and of the folders directly in it (links followed), newest first.
std::vector<ClipFile> collect_clips(const std::string& folder);

// Whether `path` is a clip of `folder`: where the listing shows clips (by name, as below), an
// existing file, and, when the entry is itself a link, one that leads to a file named as a clip.
bool is_clip_of(const std::string& path, std::string_view folder);

// Whether `path` is where the listing shows a clip of `folder`: a clip file in the folder itself or
// in a game folder directly in it, by name alone (the caller checks that the file exists).
bool is_listed_clip_path(std::string_view path, std::string_view folder);

// The victims of one cleanup, oldest first: what must go so that the clips fit `max_gb`, sparing
// protected favourites and the clip saved last. `clips` is newest first, as collect_clips gives it.
// Clips whose real place is outside the clips folder are neither counted nor chosen.
struct CleanupPlan {
    std::vector<std::string> victims;
    bool over_limit = false;  // the total was above the limit before any removal
};
CleanupPlan plan_cleanup(const std::vector<ClipFile>& clips, std::uint32_t max_gb,
                         const std::vector<std::string>& protected_favorites,
                         const std::optional<std::string>& last_clip);

// ASCII letters compared without case, every other byte exactly.
bool same_text_ignoring_ascii_case(std::string_view a, std::string_view b);
// Whether `path` names the listed clip by any of its paths, ASCII letters compared without case.
bool names_clip(std::string_view path, const ClipFile& clip);
// A path in the form favourites are compared in: its ASCII letters in lower case.
std::string favorite_key(std::string_view path);

// Favourites gathered once, so that each clip is looked up at once rather than against each.
class FavoriteSet {
public:
    explicit FavoriteSet(const std::vector<std::string>& favorites);
    // A favourite equal to `path` apart from the case of ASCII letters is held.
    bool holds(std::string_view path) const;
    // The same for any path of a listed clip.
    bool holds_any(const ClipFile& clip) const;

private:
    std::unordered_set<std::string> keys_;
};

// Clips saved with part of their picture without sound: one file per clip, named by its preview key,
// in ".incomplete-sound" of the clips folder, holding the size and last-write time of the file it was
// made for. It counts for that file alone: one later put in the clip's place, with whatever time, or
// the clip rewritten, is not taken for it.
inline constexpr const char* kIncompleteSoundFolder = ".incomplete-sound";
std::string incomplete_sound_mark(std::string_view clips_dir, std::string_view clip);
// Marks a clip just saved in a game folder of its clips folder, or, saved whole, takes away a mark an
// earlier file of that path left. A mark that cannot be written is logged; the clip stays as it is.
void mark_saved_clip_sound(const std::string& clip, bool incomplete);

// The marks of a clips folder, read once for a listing.
class IncompleteSoundSet {
public:
    explicit IncompleteSoundSet(const std::string& clips_dir);
    bool holds(const ClipFile& clip) const;

private:
    std::string clips_dir_;
    std::unordered_set<std::string> marks_;  // names
};

// What a cleanup started by a settings save may delete: no more clips than the person agreed to,
// and no favourite that was protected when they agreed, whatever changed since.
struct CleanupBound {
    std::size_t most = 0;
    std::vector<std::string> spared;
};

// Body of the clean-up thread started at start-up (no bound) and after a settings save: one cleanup,
// then it ends.
void cleanup_thread(App& app, const std::optional<CleanupBound>& bound = std::nullopt);
void run_auto_cleanup(App& app);
void run_bounded_cleanup(App& app, const CleanupBound& bound);

}  // namespace mv
