/*
 * Serves the clip commands: each reads its arguments through CommandArgs, calls the clip media
 * service and builds the compact JSON answer text by hand. Trims and shares read the same
 * selection through read_selection, which stops at the first missing or ill-typed argument. A
 * service failure is passed on unchanged as the answer's error.
 */
#include "clips/media.h"
#include "commands/handlers.h"
#include "json/write.h"

namespace mv {

namespace {

// path, start, end, volumes and tracks: the selection shared by trims and shares.
Result<Selection> read_selection(const CommandArgs& args) {
    Selection sel;
    // The fields are read in a fixed order, so with several bad arguments the error names the
    // first of path, start, end, volumes and tracks.
    auto path = args.path("path");
    if (!path) return Error{path.error()};
    sel.path = std::move(*path);
    auto start = args.number("start");
    if (!start) return Error{start.error()};
    sel.start = *start;
    auto end = args.number("end");
    if (!end) return Error{end.error()};
    sel.end = *end;
    auto volumes = args.numbers("volumes");
    if (!volumes) return Error{volumes.error()};
    sel.volumes = std::move(*volumes);
    auto tracks = args.whole("tracks");
    if (!tracks) return Error{tracks.error()};
    sel.tracks = *tracks;
    return sel;
}

// A successful string result is answered as a JSON string literal, quoted and escaped.
CommandAnswer text_answer(const Result<std::string>& result) {
    if (!result) return Error{result.error()};
    return json_text(*result);
}

}  // namespace

CommandAnswer clip_info_command(App& app, const CommandArgs& args) {
    auto path = args.path("path");
    if (!path) return Error{path.error()};
    auto info = clip_info(app, *path);
    if (!info) return Error{info.error()};
    // duration and fps go through json_f64, which writes null for a NaN or an infinity so the
    // answer stays valid JSON.
    std::string out = "{\"duration\":" + json_f64(info->duration);
    out += ",\"width\":" + std::to_string(info->width);
    out += ",\"height\":" + std::to_string(info->height);
    out += ",\"fps\":" + json_f64(info->fps);
    out += ",\"bytes\":" + std::to_string(info->bytes);
    out += ",\"created\":" + std::to_string(info->created);
    out += ",\"audio_tracks\":[";
    for (std::size_t i = 0; i < info->audio_tracks.size(); ++i) {
        if (i > 0) out += ',';
        // Each track name is escaped as a JSON string.
        json::append_string(out, info->audio_tracks[i]);
    }
    return out + "]}";
}

CommandAnswer clip_thumb_command(App& app, const CommandArgs& args) {
    auto path = args.path("path");
    if (!path) return Error{path.error()};
    return text_answer(clip_thumb(app, *path));
}

CommandAnswer clip_tracks_command(App& app, const CommandArgs& args) {
    auto path = args.path("path");
    if (!path) return Error{path.error()};
    // count must be a non-negative whole number; a fractional or negative value is refused before
    // any media work.
    auto count = args.whole("count");
    if (!count) return Error{count.error()};
    auto previews = clip_tracks(app, *path, *count);
    if (!previews) return Error{previews.error()};
    std::string out = "[";
    for (std::size_t i = 0; i < previews->size(); ++i) {
        if (i > 0) out += ',';
        json::append_string(out, (*previews)[i]);
    }
    return out + "]";
}

CommandAnswer clip_trim_command(App& app, const CommandArgs& args) {
    auto sel = read_selection(args);
    if (!sel) return Error{sel.error()};
    // A missing or null titles key reaches clip_trim as an empty optional.
    auto titles = args.optional_texts("titles");
    if (!titles) return Error{titles.error()};
    return text_answer(clip_trim(app, *sel, *titles));
}

CommandAnswer clip_share_command(App& app, const CommandArgs& args) {
    auto sel = read_selection(args);
    if (!sel) return Error{sel.error()};
    // targetMb must fit in 32 bits, so 4294967296 is refused.
    auto target = args.short_whole("targetMb");
    if (!target) return Error{target.error()};
    auto run = args.optional_text("run");
    if (!run) return Error{run.error()};
    // Without a run value the share gets an empty run text.
    return text_answer(clip_share(app, *sel, *target, run->value_or(std::string())));
}

CommandAnswer clip_share_stop_command(App&, const CommandArgs& args) {
    auto run = args.text("run");
    if (!run) return Error{run.error()};
    // The answer is null whatever stop_share finds, since nothing is returned from it.
    stop_share(*run);
    return std::string("null");
}

}  // namespace mv
