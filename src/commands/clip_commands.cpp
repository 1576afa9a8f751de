#include "clips/clips.h"
#include "commands/handlers.h"

namespace mv {

// The clip editor's and the share dialog's commands read their arguments as they will; their
// bodies come with the thumbnails, track previews, trims, shares and clip information.

CommandAnswer clip_info_command(App&, const CommandArgs& args) {
    if (auto path = args.text("path"); !path) return Error{path.error()};
    return make_error(kNotAvailableYet);
}

CommandAnswer clip_thumb_command(App&, const CommandArgs& args) {
    if (auto path = args.text("path"); !path) return Error{path.error()};
    return make_error(kNotAvailableYet);
}

CommandAnswer clip_tracks_command(App&, const CommandArgs& args) {
    if (auto path = args.text("path"); !path) return Error{path.error()};
    if (auto count = args.whole("count"); !count) return Error{count.error()};
    return make_error(kNotAvailableYet);
}

namespace {

// start, end, volumes and tracks: the selection shared by trims and shares.
Status read_selection(const CommandArgs& args) {
    if (auto path = args.text("path"); !path) return Error{path.error()};
    if (auto start = args.number("start"); !start) return Error{start.error()};
    if (auto end = args.number("end"); !end) return Error{end.error()};
    if (auto volumes = args.numbers("volumes"); !volumes) return Error{volumes.error()};
    if (auto tracks = args.whole("tracks"); !tracks) return Error{tracks.error()};
    return {};
}

}  // namespace

CommandAnswer clip_trim_command(App&, const CommandArgs& args) {
    if (auto read = read_selection(args); !read) return Error{read.error()};
    if (auto titles = args.optional_texts("titles"); !titles) return Error{titles.error()};
    return make_error(kNotAvailableYet);
}

CommandAnswer clip_share_command(App&, const CommandArgs& args) {
    if (auto read = read_selection(args); !read) return Error{read.error()};
    if (auto target = args.short_whole("targetMb"); !target) return Error{target.error()};
    return make_error(kNotAvailableYet);
}

}  // namespace mv
