// Clip information for the editor: length, picture size, frame rate and audio track titles read
// from what FFmpeg prints when it probes the clip, with the file's size and time.
#include <algorithm>
#include <cmath>
#include <charconv>
#include <chrono>

#include "clips/clips.h"
#include "clips/media.h"
#include "clips/media_parts.h"
#include "platform/disk.h"
#include "platform/fs.h"
#include "util/utf8.h"

namespace mv {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The whole text as a decimal number, or nothing.
std::optional<double> read_float(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> read_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

double parse_duration(std::string_view text) {
    const auto at = text.find("Duration: ");
    if (at == std::string_view::npos) return 0;
    std::string_view rest = text.substr(at + 10);
    rest = rest.substr(0, rest.find(','));
    std::vector<double> numbers;
    for (;;) {
        const auto colon = rest.find(':');
        if (auto n = read_float(trim_space(rest.substr(0, colon)))) numbers.push_back(*n);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return numbers.size() == 3 ? numbers[0] * 3600 + numbers[1] * 60 + numbers[2] : 0;
}

// The number standing right before the first `unit` of a line ("30" in "..., 30 fps"), or nothing.
std::optional<double> number_before(std::string_view line, std::string_view unit) {
    const auto at = line.find(unit);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view before = line.substr(0, at);
    const auto space = before.rfind(' ');
    return read_float(space == std::string_view::npos ? before : before.substr(space + 1));
}

// Where the file's time begins: the "start: " of the "Duration:" line; 0 when absent.
double parse_start(std::string_view text) {
    const auto at = text.find("Duration: ");
    if (at == std::string_view::npos) return 0;
    std::string_view line = text.substr(at);
    line = line.substr(0, line.find('\n'));
    const auto start = line.find("start: ");
    if (start == std::string_view::npos) return 0;
    line = line.substr(start + 7);
    return read_float(trim_space(line.substr(0, line.find(',')))).value_or(0);
}

// The whole file's rate from the "Duration:" line ("bitrate: 709 kb/s"); 0 when it is "N/A".
double file_kbps(std::string_view text) {
    const auto at = text.find("Duration: ");
    if (at == std::string_view::npos) return 0;
    std::string_view line = text.substr(at);
    line = line.substr(0, line.find('\n'));
    const auto rate = line.find("bitrate: ");
    return rate == std::string_view::npos ? 0 : number_before(line.substr(rate), " kb/s").value_or(0);
}

// The first "WxH" token of a video stream line, both sides at least 16 (codec tags such as 0x31637661
// do not count).
void read_video_line(std::string_view line, ClipInfo& info) {
    std::size_t pos = 0;
    while (pos <= line.size()) {
        const auto stop = line.find_first_of(" ,", pos);
        const std::string_view token = line.substr(pos, stop == std::string_view::npos ? stop : stop - pos);
        if (const auto x = token.find('x'); x != std::string_view::npos) {
            const auto w = read_u32(token.substr(0, x));
            const auto h = read_u32(token.substr(x + 1));
            if (w && h && *w >= 16 && *h >= 16) {
                info.width = *w;
                info.height = *h;
                break;
            }
        }
        if (stop == std::string_view::npos) break;
        pos = stop + 1;
    }
    info.fps = number_before(line, " fps").value_or(0);
    info.video_kbps = number_before(line, " kb/s").value_or(0);
}

// The value of a "title" or "handler_name" metadata line, or nothing for any other line.
std::optional<std::string_view> title_value(std::string_view line) {
    for (std::string_view key : {"title", "handler_name"}) {
        if (!starts_with(line, key)) continue;
        std::string_view rest = line.substr(key.size());
        while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
        if (rest.empty() || rest.front() != ':') return std::nullopt;
        return trim_space(rest.substr(1));
    }
    return std::nullopt;
}

}  // namespace

ClipInfo parse_probe_output(std::string_view text) {
    const std::string_view whole = text;
    ClipInfo info;
    info.duration = parse_duration(text);
    info.start = parse_start(text);
    bool in_audio = false;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = trim_space(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (starts_with(line, "Stream #")) {
            in_audio = line.find("Audio:") != std::string_view::npos;
            if (in_audio) info.audio_tracks.push_back("Faixa " + std::to_string(info.audio_tracks.size() + 1));
            if (line.find("Video:") != std::string_view::npos && info.width == 0) read_video_line(line, info);
        } else if (in_audio) {
            const auto value = title_value(line);
            if (value && !info.audio_tracks.empty() && !value->empty() && *value != "SoundHandler") {
                info.audio_tracks.back() = std::string(*value);
            }
        }
    }
    if (!(info.video_kbps > 0)) info.video_kbps = file_kbps(whole);
    if (info.audio_tracks.size() == 4 &&
        std::all_of(info.audio_tracks.begin(), info.audio_tracks.end(),
                    [](const std::string& t) { return starts_with(t, "Faixa"); })) {
        info.audio_tracks = {"Mix", "Jogo e sistema", "Chat", "Microfone"};
    }
    return info;
}

namespace {

// What FFmpeg prints when it is given the clip as its only input.
Result<std::string> probe_report(const std::string& clip) {
    auto command = ffmpeg_command();
    if (!command) return Error{command.error()};
    command->argv.insert(command->argv.end(), {"-hide_banner", "-i", clip});
    command->stdout_pipe = true;
    command->stderr_to_stdout = true;
    auto run = LibraryRun::start(std::move(*command), {});
    if (!run) return Error{run.error()};
    std::string printed = run->process().read_stdout_all();
    // The exit code says nothing here: FFmpeg always fails for want of an output.
    (void)run->process().wait_for(std::chrono::minutes(5));
    if (run->ended_at_exit()) return make_error(kClipInfoFailed);
    return to_valid_utf8(printed);
}

}  // namespace

std::optional<ClipInfo> probe_clip(const std::string& clip) {
    auto report = probe_report(clip);
    if (!report) return std::nullopt;
    return parse_probe_output(*report);
}

namespace {

// One packet of a file as FFmpeg's packet list shows it, in seconds of the file's own time.
struct PacketSeen {
    std::uint32_t stream = 0;
    double pts = 0, end = 0;
    bool key = false;
    bool hidden = false;  // kept only to decode what follows (a cut's lead-in behind an edit list)
};

// The packets FFmpeg copies out of `file` (`map` names the streams), read from `from` seconds after
// the file's start when given (FFmpeg seeks there first, to the key frame at or before it), at most
// `frames` pictures when given. Times stay the file's own. Nothing when FFmpeg cannot run.
std::optional<std::vector<PacketSeen>> read_packets(const std::string& file, std::optional<double> from,
                                                    const char* map, std::optional<int> frames = std::nullopt) {
    auto command = ffmpeg_command();
    if (!command) return std::nullopt;
    command->argv.insert(command->argv.end(), {"-hide_banner", "-loglevel", "error"});
    if (from) command->argv.insert(command->argv.end(), {"-ss", fixed_decimals(*from, 3)});
    command->argv.insert(command->argv.end(), {"-i", file, "-map", map, "-c", "copy", "-copyts"});
    if (frames) command->argv.insert(command->argv.end(), {"-frames:v", std::to_string(*frames)});
    command->argv.insert(command->argv.end(), {"-f", "framecrc", "-"});
    command->stdout_pipe = true;
    auto run = LibraryRun::start(std::move(*command), {});
    if (!run) return std::nullopt;
    const std::string printed = run->process().read_stdout_all();
    (void)run->process().wait_for(std::chrono::minutes(5));
    if (run->ended_at_exit()) return std::nullopt;
    // "#tb 0: 1/1000" gives a stream's time base; "0,  26023,  26023,  33,  5471, 0x..." a packet
    // (stream, dts, pts, duration, size, checksum), followed by ", F=0x.." unless it is a plain key frame.
    std::vector<double> time_base;
    std::vector<PacketSeen> packets;
    std::string_view rest = printed;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = trim_space(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (starts_with(line, "#tb ")) {
            const auto colon = line.find(':');
            const auto slash = line.find('/');
            if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) continue;
            const auto stream = read_u32(trim_space(line.substr(4, colon - 4)));
            const auto num = read_float(trim_space(line.substr(colon + 1, slash - colon - 1)));
            const auto den = read_float(trim_space(line.substr(slash + 1)));
            if (!stream || !num || !den || !(*den > 0) || *stream > 64) continue;
            if (time_base.size() <= *stream) time_base.resize(*stream + 1, 0);
            time_base[*stream] = *num / *den;
            continue;
        }
        if (line.empty() || line.front() == '#') continue;
        std::vector<std::string_view> fields;
        for (std::size_t pos = 0;;) {
            const auto comma = line.find(',', pos);
            fields.push_back(trim_space(line.substr(pos, comma == std::string_view::npos ? comma : comma - pos)));
            if (comma == std::string_view::npos) break;
            pos = comma + 1;
        }
        if (fields.size() < 4) continue;
        const auto stream = read_u32(fields[0]);
        const auto pts = read_float(fields[2]);
        const auto length = read_float(fields[3]);
        if (!stream || !pts || !length || *stream >= time_base.size()) continue;
        PacketSeen packet;
        packet.stream = *stream;
        packet.pts = *pts * time_base[*stream];
        packet.end = (*pts + *length) * time_base[*stream];
        unsigned flags = 1;  // a key frame
        if (fields.size() >= 7 && starts_with(fields[6], "F=0x")) {
            const std::string_view hex = fields[6].substr(4);
            if (std::from_chars(hex.data(), hex.data() + hex.size(), flags, 16).ec != std::errc()) flags = 0;
        }
        packet.key = (flags & 0x1) != 0;
        packet.hidden = (flags & 0x4) != 0;
        packets.push_back(packet);
    }
    return packets;
}

// Where the packets of every stream of a file end, in the file's own time, read from `from` seconds on.
std::optional<double> packets_end(const std::string& file, double from) {
    const auto packets = read_packets(file, from, "0");
    if (!packets) return std::nullopt;
    std::optional<double> reached;
    for (const PacketSeen& p : *packets) {
        if (!reached || p.end > *reached) reached = p.end;
    }
    return reached;
}

// How far short of its recorded end a whole file's packets may stop: streams end a frame or a few
// audio blocks apart, and a file's length is rounded in its header.
constexpr double kRecordedEndSlack = 1.0;

}  // namespace

Result<ClipExtent> clip_extent(const std::string& clip, const std::optional<ClipInfo>& probed) {
    const double start = probed ? probed->start : 0;
    if (probed && probed->duration > 0) {
        // FFmpeg's length of a file whose time begins late (a copy of an MPEG-TS recording keeping its
        // times) ends at the last packet in some containers and counts from the start in others: the
        // packets tell. Only the last seconds are read when the file is whole: FFmpeg seeks to them
        // through its index.
        const double recorded_end = std::min(probed->duration, start + probed->duration);
        const auto reached = packets_end(clip, std::max(recorded_end - start - 3.0, 0.0));
        if (reached && *reached >= recorded_end - kRecordedEndSlack) {
            return ClipExtent{std::max(*reached - start, 0.0), true, {}};
        }
    }
    // Read through: the picture's packets from the first to the last, with every key frame.
    if (const auto packets = read_packets(clip, std::nullopt, "0:v:0")) {
        ClipExtent extent{0, false, {}};
        bool any = false;
        for (const PacketSeen& p : *packets) {
            if (p.key) extent.key_frames.push_back(p.pts - start);
            extent.seconds = std::max(extent.seconds, p.end - start);
            any = true;
        }
        if (any && extent.seconds > 0) {
            std::sort(extent.key_frames.begin(), extent.key_frames.end());
            return extent;
        }
    }
    return make_error(kLengthUnknown);
}

Result<double> clip_length(const std::string& clip, const std::optional<ClipInfo>& probed) {
    auto extent = clip_extent(clip, probed);
    if (!extent) return Error{extent.error()};
    return extent->seconds;
}

std::optional<double> key_frame_at_or_before(const std::string& clip, const std::optional<ClipInfo>& probed,
                                             const ClipExtent& extent, double at) {
    if (!extent.seekable) {
        std::optional<double> found;
        for (const double k : extent.key_frames) {
            if (k <= at + 1e-3) found = k;
        }
        if (!found && !extent.key_frames.empty()) found = extent.key_frames.front();  // the picture begins later
        return found;
    }
    // FFmpeg's own seek, as the cut makes it: the first picture copied is that key frame.
    const auto packets = read_packets(clip, std::max(at, 0.0), "0:v:0", 1);
    if (!packets || packets->empty()) return std::nullopt;
    return packets->front().pts - (probed ? probed->start : 0);
}

std::optional<double> picture_span(const std::string& file) {
    const auto packets = read_packets(file, std::nullopt, "0:v:0");
    if (!packets) return std::nullopt;
    std::optional<double> first, last;
    for (const PacketSeen& p : *packets) {
        if (p.hidden) continue;
        if (!first || p.pts < *first) first = p.pts;
        if (!last || p.end > *last) last = p.end;
    }
    if (!first) return std::nullopt;
    return *last - *first;
}

std::optional<double> made_video_length(const std::string& file) {
    const auto span = picture_span(file);
    if (!span || !(*span > 0)) return std::nullopt;
    return *span;
}

bool holds_video_with_length(const std::string& file) { return made_video_length(file).has_value(); }

SelectionCheck check_selection(const std::string& clip, const std::optional<ClipInfo>& probed, double start,
                               double end) {
    SelectionCheck check;
    if (!probed || probed->width == 0) return check;
    auto extent = clip_extent(clip, probed);
    if (!extent) {
        check.refusal = extent.error();
        return check;
    }
    check.refusal = selection_refusal(start, end, extent->seconds);
    if (!check.refusal) check.key_frame = key_frame_at_or_before(clip, probed, *extent, start);
    check.extent = *extent;
    return check;
}

std::optional<std::string> selection_refusal_of(const std::string& clip, const std::optional<ClipInfo>& probed,
                                                double start, double end) {
    return check_selection(clip, probed, start, end).refusal;
}

bool output_matches_selection(double made, double start, double end, double clip_seconds,
                              std::optional<double> key_frame) {
    // A copied cut begins at the key frame at or before the start (an MP4 hides that lead-in behind
    // its edit list, a Matroska file shows it); a clip whose picture begins after the start is asked
    // only from there.
    double from = start, lead = 0;
    if (key_frame) {
        if (*key_frame > start) from = *key_frame;
        else lead = start - *key_frame;
    }
    const double asked = std::min(end, clip_seconds) - from;
    if (!(asked > 0)) return false;  // nothing of the selection is in the clip
    // The last picture before the end, and streams that begin a frame apart.
    constexpr double kShorter = 0.2, kLonger = 0.25;
    return made >= asked - kShorter && made <= asked + lead + kLonger;
}

std::optional<std::string> full_disk_cause(const std::string& folder) {
    // What a run that met the full disk left: less room than one write of FFmpeg's.
    constexpr std::uint64_t kNoRoom = 1024 * 1024;
    const auto space = platform::disk_space(folder);
    if (space && space->available < kNoRoom) return std::string("disco cheio");
    return std::nullopt;
}

std::optional<std::string> selection_refusal(double start, double end, double duration) {
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0) return std::string(kSelectionOutside);
    if (duration > 0 && (start >= duration || end > duration + kSelectionEndSlack)) {
        return std::string(kSelectionOutside);
    }
    return std::nullopt;
}

Result<ClipInfo> clip_info(App& app, std::string_view path) {
    auto clip = resolve_clip(app, path);
    if (!clip) return Error{clip.error()};
    auto report = probe_report(*clip);
    if (!report) return Error{report.error()};

    ClipInfo info = parse_probe_output(*report);
    // The length the trims and shares go by: as far as the packets reach from where the file's time
    // begins (a clip cut off before FFmpeg wrote its length, or one whose recorded length it never
    // reached, is as long as its picture reaches).
    if (info.width > 0) {
        auto extent = clip_extent(*clip, info);
        if (!extent) return Error{extent.error()};
        info.duration = extent->seconds;
    }
    // A probe that read nothing (its FFmpeg ended under it) is no clip of no length.
    if (!(info.duration > 0)) return make_error(kClipInfoFailed);
    if (const auto file = platform::file_info(*clip)) {
        info.bytes = file->bytes;
        info.created = file->modified_100ns > 0 ? static_cast<std::uint64_t>(file->modified_100ns / 10'000'000) : 0;
    }
    return info;
}

}  // namespace mv
