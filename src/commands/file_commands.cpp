/*
 * Serves the commands that work on the clip library and on folders: listing clips, toggling a
 * favorite, copying a clip to the clipboard, opening a folder or clip, and checking that a folder
 * can be written. Every incoming path goes through CommandArgs::path, so text holding NUL is
 * refused before any file call. Settings are read or changed only inside AppState's settings.with
 * callback, and the clip commands check a path against the clips folder before acting on it.
 */
#include <algorithm>

#include "app.h"
#include "clips/clips.h"
#include "commands/handlers.h"
#include "commands/text_trim.h"
#include "json/write.h"
#include "platform/desktop.h"
#include "platform/dir.h"
#include "platform/fs.h"
#include "settings/settings_file.h"
#include "state/state.h"

namespace mv {

namespace {

constexpr const char* kNeedFullPath = "Use um caminho completo, ex.: D:\\Clipes";

// The file name without its extension: everything before the last ".".
std::string name_without_extension(std::string_view path) {
    // "clip.final.mp4" gives "clip.final", "clip" stays "clip", and ".hidden" gives an empty name.
    const std::string name = platform::path_file_name(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

Status write_ok_file(const std::string& path) {
    auto file = platform::WriteFile::create(path);
    if (!file) return make_error(file.error());
    // Each failure returns at once; the close result is the answer, so a failure while closing
    // also counts as a failed write.
    if (auto written = file->write_all("ok"); !written) return written;
    return file->close();
}

}  // namespace

CommandAnswer list_clips_command(App& app, const CommandArgs&) {
    // The two fields are copied out, so the listing below works on its own copies rather than on
    // the shared settings.
    const auto [folder, favorites] = app.state<AppState>().settings.with(
        [](const Settings& s) { return std::make_pair(s.storage.clips_dir, s.storage.favorites); });
    const std::vector<ClipFile> clips = collect_clips(folder);
    const FavoriteSet favorite_set(favorites);
    const IncompleteSoundSet incomplete_sound(folder);

    json::Writer w(json::Writer::Layout::compact);
    // Each entry holds its path twice over (path and name): a big library is one long answer.
    std::size_t estimate = 2;
    // For one clip with a 40-byte path and a 10-byte game: 2 + 80 + 10 + 96 = 188 bytes reserved.
    for (const auto& clip : clips) estimate += 2 * clip.path.size() + clip.game.size() + 96;
    w.reserve(estimate);
    w.begin_array();
    for (const auto& clip : clips) {
        const bool favorite = favorite_set.holds_any(clip);
        w.begin_object();
        w.field_string("path", clip.path);
        w.field_string("name", name_without_extension(clip.path));
        w.field_string("game", clip.game);
        w.field_u64("bytes", clip.bytes);
        w.field_u64("modified", clip.modified);
        w.field_bool("favorite", favorite);
        w.field_bool("sound_incomplete", incomplete_sound.holds(clip));
        w.end_object();
    }
    w.end_array();
    return w.take();
}

CommandAnswer toggle_favorite_command(App& app, const CommandArgs& args) {
    auto path = args.path("path");
    if (!path) return Error{path.error()};
    auto clip = resolve_clip(app, *path);
    if (!clip) return Error{clip.error()};

    bool now_favorite = false;
    std::optional<std::string> failed;
    app.state<AppState>().settings.with([&](Settings& s) {
        auto& favorites = s.storage.favorites;
        auto found = std::find_if(favorites.begin(), favorites.end(),
                                  [&](const std::string& f) { return same_text_ignoring_ascii_case(f, *clip); });
        std::optional<std::string> removed;
        if (found != favorites.end()) {
            removed = std::move(*found);
            // found takes erase's result so that a rollback inserts the entry back at its old
            // place.
            found = favorites.erase(found);
        } else {
            favorites.push_back(*clip);
            now_favorite = true;
        }
        // The file is written while still inside the settings callback, so the kept list and the
        // file are changed together.
        if (auto written = write_settings_file(s); !written) {
            failed = written.error();
            // Not stored, not kept: the list answers what the file holds, as the page was told. (Settings
            // too large for their file would also make every later save fail.)
            if (removed) {
                favorites.insert(found, std::move(*removed));
            } else {
                // The new favorite was appended last, so popping the back undoes exactly that
                // push.
                favorites.pop_back();
            }
        }
    });
    if (failed) {
        return make_error(platform::failure_text("Não foi possível salvar o favorito", *failed));
    }
    // The answer is the clip's favorite state after the toggle.
    return std::string(now_favorite ? "true" : "false");
}

CommandAnswer copy_file_to_clipboard_command(App& app, const CommandArgs& args) {
    auto path = args.path("path");
    if (!path) return Error{path.error()};
    // The share dialog copies the shared file from ".share".
    auto clip = resolve_library_file(app, *path);
    if (!clip) return Error{clip.error()};
    // A failed copy gets a fixed message; the platform call gives no reason.
    if (!platform::desktop::copy_file_to_clipboard(*clip)) return make_error("Não foi possível copiar o arquivo.");
    return std::string("null");
}

CommandAnswer open_folder_command(App&, const CommandArgs& args) {
    auto path = args.path("path");
    if (!path) return Error{path.error()};
    // Explorer reads a leading "/" or "," as a switch, and a relative path depends on our own folder.
    if (!platform::is_full_path(*path) || platform::desktop::explorer_reads_as_switch(*path)) {
        return make_error(kNeedFullPath);
    }
    // A missing folder is created before Explorer is asked to open it.
    if (auto made = platform::create_dirs(*path); !made) {
        return make_error(platform::failure_text("Não foi possível criar a pasta", made.error()));
    }
    if (auto opened = platform::desktop::open_in_explorer(*path); !opened) {
        return make_error(platform::failure_text("Não foi possível abrir a pasta", opened.error()));
    }
    return std::string("null");
}

CommandAnswer check_folder_command(App&, const CommandArgs& args) {
    auto path = args.path("path");
    if (!path) return Error{path.error()};
    // Surrounding Unicode space is trimmed here, though open_folder uses its path as given.
    const std::string folder(trim_unicode_space(*path));
    if (!platform::is_full_path(folder)) return make_error(kNeedFullPath);
    if (auto made = platform::create_dirs(folder); !made) {
        return make_error(platform::failure_text("Não foi possível criar a pasta", made.error()));
    }
    const std::string probe = platform::path_join(folder, ".mirevolt-write-test");
    if (auto written = write_ok_file(probe); !written) {
        return make_error(platform::failure_text("Não foi possível gravar nesta pasta", written.error()));
    }
    (void)platform::remove_file(probe);
    const auto space = disk_space_gb(folder);
    // The answer is the first value disk_space_gb reports, or 0 when it reports nothing.
    return json_f64(space ? space->first : 0.0);
}

CommandAnswer open_clip_command(App& app, const CommandArgs& args) {
    auto path = args.path("path");
    if (!path) return Error{path.error()};
    auto reveal = args.flag("reveal");
    if (!reveal) return Error{reveal.error()};
    const std::string folder = clips_folder(app);
    // A path outside the clips folder and a path that is not a file get the same message.
    if (!path_inside_folder(*path, folder) || !platform::is_file(*path)) return make_error("Clipe não encontrado.");
    // Opening hands the file to whatever program Windows associates with it: only clip videos.
    if (!*reveal) {
        const std::string name = platform::path_file_name(*path);
        const auto dot = name.rfind('.');
        std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        // Only ASCII letters are lowered, so "Clip.MP4" passes as "mp4" while a name without a dot
        // gives an empty extension and is refused.
        for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (extension != "mp4" && extension != "mkv") return make_error("Clipe não encontrado.");
    }
    if (auto opened = platform::desktop::open_file_in_explorer(*path, *reveal); !opened) return Error{opened.error()};
    return std::string("null");
}

}  // namespace mv
