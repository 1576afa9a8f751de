// The audio filter of trims and shares, and the trim itself: a new "_corte" file beside the clip,
// copied as it is or with the audio remixed at the user's volumes.
#include <algorithm>
#include <cmath>

#include "app.h"
#include "clips/clips.h"
#include "clips/media.h"
#include "clips/media_parts.h"
#include "json/write.h"
#include "log.h"
#include "platform/fs.h"

namespace mv {

namespace {

double track_volume(const std::vector<double>& volumes, std::uint64_t i) {
    const double v = i < volumes.size() ? volumes[i] : 1.0;
    return std::clamp(v, 0.0, 4.0);
}

}  // namespace

MixFilter audio_mix_filter(std::uint64_t tracks, const std::vector<double>& volumes, bool separate_outputs) {
    MixFilter out;
    out.labels.push_back("[mix]");
    if (tracks <= 1) {
        out.filter = "[0:a:0]volume=" + fixed_decimals(track_volume(volumes, 0), 2) + "[mix]";
        return out;
    }
    std::string mix_inputs;
    for (std::uint64_t i = 1; i < tracks; ++i) {
        const std::string n = std::to_string(i);
        out.filter += "[0:a:" + n + "]volume=" + fixed_decimals(track_volume(volumes, i), 2);
        if (separate_outputs) {
            out.filter += ",asplit=2[o" + n + "][m" + n + "];";
            out.labels.push_back("[o" + n + "]");
        } else {
            out.filter += "[m" + n + "];";
        }
        mix_inputs += "[m" + n + "]";
    }
    out.filter += mix_inputs + "amix=inputs=" + std::to_string(tracks - 1) + ":normalize=0[mix]";
    return out;
}

NameParts split_file_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), {}};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

namespace {

// What a trim name puts after the clip's stem: "_corte", the number from 2 on, the extension.
std::string trim_ending(const std::string& extension, int number) {
    std::string ending = "_corte";
    if (number > 1) ending += " (" + std::to_string(number) + ")";
    return ending + "." + extension;
}

}  // namespace

std::string trim_name(const std::string& clip, int number) {
    NameParts parts = split_file_name(platform::path_file_name(clip));
    return platform::path_join(platform::path_parent(clip),
                               name_within(std::move(parts.stem), trim_ending(parts.extension, number)));
}

std::optional<TrimName> free_trim_name(const std::string& clip, int from) {
    for (int n = std::max(from, 1); n <= 999; ++n) {
        std::string path = trim_name(clip, n);
        if (!platform::exists(path)) return TrimName{n, std::move(path)};
    }
    return std::nullopt;
}

bool trim_is_copy(const std::vector<double>& volumes, std::uint64_t tracks) {
    return tracks == 0 || std::all_of(volumes.begin(), volumes.end(), [](double v) { return std::fabs(v - 1.0) < 0.01; });
}

std::vector<std::string> cut_input_args(const Selection& sel, std::optional<CutStart> from) {
    const CutStart at = from.value_or(CutStart{sel.start, false});
    // Whole milliseconds as the selection is given; a seek planned to a picture's own time may need
    // its microseconds.
    const bool whole_ms = std::fabs(at.at * 1000 - std::round(at.at * 1000)) < 1e-6;
    const std::string ss = fixed_decimals(at.at, at.at == sel.start || whole_ms ? 3 : 6);
    // A clip without an index (cut off before it was written) cannot be sought into: FFmpeg would read it
    // from its start. Its packets are then read through and kept from the key frame before the start
    // on; kept from the start itself, the picture would only begin at the next key frame.
    if (at.read_through) {
        return {"-i", sel.path, "-ss", ss, "-to", fixed_decimals(sel.end, 3)};
    }
    return {"-ss", ss, "-to", fixed_decimals(sel.end, 3), "-i", sel.path};
}

void drop_picture_map(std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-map" && args[i + 1] == "0:v:0") {
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            return;
        }
    }
}

std::vector<std::string> trim_args(const Selection& sel, const std::optional<std::vector<std::string>>& titles,
                                   const std::string& temp_path, std::optional<CutStart> from) {
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
    const std::vector<std::string> input = cut_input_args(sel, from);
    args.insert(args.end(), input.begin(), input.end());
    if (trim_is_copy(sel.volumes, sel.tracks)) {
        // Every stream but data ones (an MP4's timecode track, which the MP4 muxer cannot copy and
        // writes anew from the clip's timecode on its own).
        args.insert(args.end(), {"-map", "0", "-map", "-0:d?", "-c", "copy"});
    } else {
        const MixFilter mix = audio_mix_filter(sel.tracks, sel.volumes, true);
        args.insert(args.end(), {"-filter_complex", mix.filter, "-map", "0:v:0"});
        for (const auto& label : mix.labels) args.insert(args.end(), {"-map", label});
        args.insert(args.end(), {"-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-b:a:0", "320k"});
        if (titles && mix.labels.size() > 1) {
            for (std::size_t k = 0; k < mix.labels.size() && k < titles->size(); ++k) {
                const std::string stream = "-metadata:s:a:" + std::to_string(k);
                args.insert(args.end(), {stream, "title=" + (*titles)[k], stream, "handler_name=" + (*titles)[k]});
            }
        }
    }
    // "x.MKV" is as much Matroska as "x.mkv"; MP4 options on it would make a damaged file.
    const NameParts parts = split_file_name(platform::path_file_name(sel.path));
    if (ascii_lower(parts.extension) == "mkv") {
        args.insert(args.end(), {"-f", "matroska"});
    } else {
        args.insert(args.end(), {"-f", "mp4", "-movflags", "+faststart"});
    }
    args.push_back(temp_path);
    return args;
}

std::string trim_temp_path(const std::string& clip, int number, std::uint64_t run) {
    NameParts parts = split_file_name(platform::path_file_name(clip));
    const std::string ending = trim_ending(parts.extension, number) + "." + std::to_string(run) + ".part";
    return platform::path_join(platform::path_parent(clip), name_within(std::move(parts.stem), ending));
}

Result<std::string> place_trim(const std::string& temp, const std::string& clip, TrimName name) {
    for (;;) {
        auto moved = platform::rename_no_replace(temp, name.path);
        if (!moved) {
            // The cut stays under its temporary name, which the log gives; the page gets our own text.
            log_line("falha ao mover o corte (" + temp + " -> " + name.path + "): " + moved.error());
            return make_error(platform::failure_text(kTrimFailedWhat, moved.error()));
        }
        if (*moved) return name.path;
        auto next = free_trim_name(clip, name.number + 1);
        if (!next) {
            (void)platform::remove_file(temp);
            return make_error(kTrimFailed);
        }
        name = std::move(*next);
    }
}

Result<std::string> clip_trim(App& app, const Selection& sel, const std::optional<std::vector<std::string>>& titles) {
    auto clip = resolve_clip(app, sel.path);
    if (!clip) return Error{clip.error()};
    if (auto refused = selection_refusal(sel.start, sel.end, 0)) return make_error(std::move(*refused));
    if (sel.end - sel.start < 0.5) return make_error(kSelectionTooShort);
    // A track count beyond any clip of ours would only build an endless filter graph.
    if (sel.tracks > kMaxAudioTracks) return make_error(kTrimFailed);
    auto name = free_trim_name(*clip);
    // Every name up to 999 taken: refuse rather than replace one.
    if (!name) return make_error(kTrimFailed);
    const std::string temp = trim_temp_path(*clip, name->number, next_temp_number());

    auto command = ffmpeg_command();
    if (!command) return Error{command.error()};
    // A selection beside the clip would be saved as an empty cut, and one of a clip whose length
    // cannot be read as the whole clip.
    const std::optional<ClipInfo> probed = probe_clip(*clip);
    const bool matroska = ascii_lower(split_file_name(platform::path_file_name(*clip)).extension) == "mkv";
    const SelectionCheck checked =
        check_selection(*clip, probed, sel.start, sel.end, matroska ? CutOutput::matroska_copy : CutOutput::mp4_copy);
    if (checked.refusal) return make_error(*checked.refusal);
    CutStart from = checked.from;
    // A clip FFmpeg reads no length from, and no picture to measure: read through from its start.
    if (!checked.extent && probed && !(probed->duration > 0)) from.read_through = true;
    std::vector<std::string> args = trim_args(sel, titles, temp, from);
    if (checked.sound_only) drop_picture_map(args);
    command->argv.insert(command->argv.end(), args.begin(), args.end());
    prepare_output_file(temp);
    if (!run_ffmpeg_task(std::move(*command), {temp})) {
        const auto cause = full_disk_cause(platform::path_parent(temp));
        (void)platform::remove_file(temp);
        return make_error(cause ? platform::failure_text(kTrimFailedWhat, *cause) : std::string(kTrimFailed));
    }
    const OutputFit fit = output_fit(temp, checked, sel.start, sel.end);
    if (fit.verdict != OutputFit::fits) {
        if (fit.verdict == OutputFit::elsewhere) {
            log_line("corte fora do trecho (" + *clip + "): " + fixed_decimals(fit.seconds, 2) + " s para " +
                     fixed_decimals(sel.start, 3) + " a " + fixed_decimals(sel.end, 3));
        }
        // FFmpeg may end well on a file the full disk cut short of its index.
        const auto cause = full_disk_cause(platform::path_parent(temp));
        (void)platform::remove_file(temp);
        if (cause) return make_error(platform::failure_text(kTrimFailedWhat, *cause));
        return make_error(fit.verdict == OutputFit::elsewhere ? kOutputOutsideSelection : kTrimFailed);
    }

    auto placed = place_trim(temp, *clip, *name);
    if (!placed) return placed;
    std::string payload;
    json::append_string(payload, *placed);
    (void)app.emit("clip-saved", payload);
    return placed;
}

}  // namespace mv
