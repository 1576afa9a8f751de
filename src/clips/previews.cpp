// Thumbnails in ".thumbs" and per-track audio previews in ".tracks", each in the folder of the preview
// key's form, both made by FFmpeg under a temporary name, renamed into place when whole, and kept
// while they are not older than their clip.
#include <algorithm>

#include "clips/clips.h"
#include "clips/media.h"
#include "clips/media_parts.h"
#include "platform/fs.h"

namespace mv {

namespace {

constexpr std::uint64_t kMaxTrackPreviews = 8;
// The longest ending a preview adds to its key: ".a7.m4a" (a thumbnail adds ".jpg").
constexpr std::size_t kLongestPreviewEnding = 7;

bool non_empty_file(const std::string& path) {
    const auto info = platform::file_info(path);
    return info && !info->is_dir && info->bytes > 0;
}

// A track preview FFmpeg read back as one stream of sound of some length. FFmpeg may end with code 0
// on a file it could not finish (the disk full as it wrote the index at the end), of no use to a player.
bool whole_track_preview(const std::string& path) {
    const auto made = probe_clip(path);
    return made && made->duration > 0 && made->audio_tracks.size() == 1;
}

// Runs one FFmpeg command with `args` appended, `temporary` going with it when the program ends first;
// true when it exited with code 0.
bool run_with(platform::ProcessOptions command, const std::vector<std::string>& args, std::vector<std::string> temporary,
              bool* ended_at_exit = nullptr) {
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    return run_ffmpeg_task(std::move(command), std::move(temporary), ended_at_exit);
}

}  // namespace

std::string preview_file_key(std::string key) {
    constexpr std::size_t room = kMaxNameBytes - kLongestPreviewEnding;
    if (key.size() <= room) return key;
    std::string cut = stem_within(std::move(key), room);
    // A "~" parted by the cut from what it escapes would read, with the "~" before the hash, as a
    // doubled one: a cut key could then be taken for a whole one.
    const std::size_t front = cut.size() - kHashEnding;
    std::size_t tildes = 0;
    while (tildes < front && cut[front - 1 - tildes] == '~') ++tildes;
    if (tildes % 2 == 1) cut.erase(front - 1, 1);
    return cut;
}

std::vector<std::string> thumb_args(const std::string& clip, const std::string& out, bool seek_one_second) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
    if (seek_one_second) args.insert(args.end(), {"-ss", "1"});
    // "-update 1": one picture under exactly this name, so a "%d" in a clip's name stays as written.
    args.insert(args.end(), {"-i", clip, "-frames:v", "1", "-vf", "scale=480:-2:out_range=full,format=yuvj420p",
                             "-q:v", "4", "-update", "1", out});
    return args;
}

Result<std::string> clip_thumb(App& app, std::string_view path) {
    auto clip = resolve_clip(app, path);
    if (!clip) return Error{clip.error()};
    const std::string folder = clips_folder(app);
    const std::string thumbs = preview_folder(folder, kThumbsFolder);
    if (auto made = platform::create_dirs(thumbs); !made) {
        return make_error(platform::failure_text("Não foi possível criar a pasta das miniaturas", made.error()));
    }
    const std::string key = preview_file_key(preview_key(*clip, folder));
    const std::string out = platform::path_join(thumbs, key + ".jpg");
    if (reuse_preview(out, *clip)) return out;

    auto command = ffmpeg_command();
    if (!command) return Error{command.error()};
    // Written under a name of its own and renamed when whole: a run ended half-way (the program
    // killed) never leaves a file that passes as the thumbnail.
    const std::string temp = platform::path_join(thumbs, preview_temp_name(key, ".jpg", next_temp_number()));
    // One second in first; a clip shorter than that ends FFmpeg with code 0 and no picture, so once
    // more from its start.
    for (const bool seek : {true, false}) {
        prepare_output_file(temp);
        const bool ran = run_with(*command, thumb_args(*clip, temp, seek), {temp});
        if (ran && non_empty_file(temp) && platform::rename_replace(temp, out)) return out;
        // Looked at before the partial file goes: it is what filled the disk.
        const auto cause = full_disk_cause(thumbs);
        (void)platform::remove_file(temp);
        if (cause) {
            (void)platform::remove_file(out);
            return make_error(platform::failure_text(kThumbFailedWhat, *cause));
        }
        if (!ran) break;
    }
    (void)platform::remove_file(out);  // a stale one is no thumbnail of this clip either
    return make_error(kThumbFailed);
}

Result<std::vector<std::string>> clip_tracks(App& app, std::string_view path, std::uint64_t count) {
    auto clip = resolve_clip(app, path);
    if (!clip) return Error{clip.error()};
    const std::string folder = clips_folder(app);
    const std::string tracks = preview_folder(folder, kTracksFolder);
    if (auto made = platform::create_dirs(tracks); !made) {
        return make_error(platform::failure_text("Não foi possível criar a pasta das prévias", made.error()));
    }
    const std::string key = preview_file_key(preview_key(*clip, folder));

    std::vector<std::string> previews;
    const std::uint64_t n = std::min(count, kMaxTrackPreviews);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::string stem = key + ".a" + std::to_string(i);
        const std::string out = platform::path_join(tracks, stem + ".m4a");
        if (!reuse_preview(out, *clip, true)) {
            auto command = ffmpeg_command();
            if (!command) return Error{command.error()};
            // As the thumbnail: whole under its own name, or not at all.
            const std::string temp = platform::path_join(tracks, preview_temp_name(stem, ".m4a", next_temp_number()));
            // Copied; a track MP4 cannot carry as it is (PCM or FLAC sound from Matroska files other
            // programs write) is encoded to AAC instead.
            // A copy the program's end stopped is not tried again: the program is going.
            bool ran = false;
            bool ended = false;
            for (const char* codec : {"copy", "aac"}) {
                prepare_output_file(temp);
                ran = run_with(*command,
                               {"-hide_banner", "-loglevel", "error", "-y", "-i", *clip, "-map",
                                "0:a:" + std::to_string(i), "-c", codec, "-movflags", "+faststart", "-f", "mp4", temp},
                               {temp}, &ended);
                if (ran || ended) break;
            }
            if (!ran || !whole_track_preview(temp) || !platform::rename_replace(temp, out)) {
                // Looked at before the partial file goes: it is what filled the disk.
                const auto cause = full_disk_cause(tracks);
                (void)platform::remove_file(temp);
                (void)platform::remove_file(out);
                return make_error(cause ? platform::failure_text(kTracksFailedWhat, *cause) : std::string(kTracksFailed));
            }
        }
        previews.push_back(out);
    }
    return previews;
}

}  // namespace mv
