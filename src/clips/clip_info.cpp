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
            // A cover picture attached to a sound file is no picture of the clip.
            const bool picture = line.find("Video:") != std::string_view::npos &&
                                 line.find("(attached pic)") == std::string_view::npos;
            if (picture && info.width == 0) read_video_line(line, info);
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
    double dts = 0, pts = 0, end = 0;
    std::uint32_t checksum = 0;  // of its bytes, which a copy keeps
    bool key = false;
    bool hidden = false;   // kept only to decode what follows (a cut's lead-in behind an edit list)
    bool picture = false;  // of a video stream
};

// Which packets to read: from `from` seconds after the file's start when given (FFmpeg seeks there
// first, to the key frame at or before it), for `length` seconds after that, at most `frames` pictures.
struct PacketRead {
    std::optional<double> from;
    std::optional<double> length;
    std::optional<int> frames;
    // Set when FFmpeg found the file ending in the middle of what it was reading: a file cut off
    // (by a full disk) before its writer finished it.
    bool* cut_off = nullptr;
    // Set to the number of streams read, those without a packet among them.
    std::size_t* streams = nullptr;
};

// The packets FFmpeg copies out of `file` (`map` names the streams). Times stay the file's own.
// Nothing when FFmpeg cannot run.
std::optional<std::vector<PacketSeen>> read_packets(const std::string& file, const std::vector<std::string>& maps,
                                                    const PacketRead& read = {}) {
    auto command = ffmpeg_command();
    if (!command) return std::nullopt;
    command->argv.insert(command->argv.end(), {"-hide_banner", "-loglevel", "error"});
    if (read.from) command->argv.insert(command->argv.end(), {"-ss", fixed_decimals(*read.from, 3)});
    if (read.length) command->argv.insert(command->argv.end(), {"-t", fixed_decimals(*read.length, 3)});
    command->argv.insert(command->argv.end(), {"-i", file});
    for (const std::string& map : maps) command->argv.insert(command->argv.end(), {"-map", map});
    command->argv.insert(command->argv.end(), {"-c", "copy", "-copyts"});
    if (read.frames) command->argv.insert(command->argv.end(), {"-frames:v", std::to_string(*read.frames)});
    command->argv.insert(command->argv.end(), {"-f", "framecrc", "-"});
    command->stdout_pipe = true;
    // FFmpeg's errors come with the packets; no packet line looks like one.
    command->stderr_to_stdout = read.cut_off != nullptr;
    auto run = LibraryRun::start(std::move(*command), {});
    if (!run) return std::nullopt;
    const std::string printed = run->process().read_stdout_all();
    (void)run->process().wait_for(std::chrono::minutes(5));
    if (run->ended_at_exit()) return std::nullopt;
    // "#tb 0: 1/1000" gives a stream's time base, "#media_type 0: video" its kind; "0,  26023,  26023,
    // 33,  5471, 0x..." a packet (stream, dts, pts, duration, size, checksum), followed by ", F=0x.."
    // unless it is a plain key frame.
    std::vector<double> time_base;
    std::vector<bool> picture;
    std::vector<PacketSeen> packets;
    std::string_view rest = printed;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = trim_space(rest.substr(0, nl));
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (starts_with(line, "#tb ") || starts_with(line, "#media_type ")) {
            const auto space = line.find(' ');
            const auto colon = line.find(':');
            if (colon == std::string_view::npos || colon < space) continue;
            const auto stream = read_u32(trim_space(line.substr(space + 1, colon - space - 1)));
            if (!stream || *stream > 64) continue;
            const std::string_view value = trim_space(line.substr(colon + 1));
            if (starts_with(line, "#media_type ")) {
                if (picture.size() <= *stream) picture.resize(*stream + 1, false);
                picture[*stream] = value == "video";
                continue;
            }
            const auto slash = value.find('/');
            if (slash == std::string_view::npos) continue;
            const auto num = read_float(trim_space(value.substr(0, slash)));
            const auto den = read_float(trim_space(value.substr(slash + 1)));
            if (!num || !den || !(*den > 0)) continue;
            if (time_base.size() <= *stream) time_base.resize(*stream + 1, 0);
            time_base[*stream] = *num / *den;
            continue;
        }
        if (read.cut_off && line.find("File ended prematurely") != std::string_view::npos) *read.cut_off = true;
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
        // A packet decoded before it is shown (reordered pictures) has an earlier decoding time.
        const auto dts = read_float(fields[1]);
        packet.dts = dts && *dts <= *pts ? *dts * time_base[*stream] : packet.pts;
        if (fields.size() >= 6 && starts_with(fields[5], "0x")) {
            const std::string_view hex = fields[5].substr(2);
            (void)std::from_chars(hex.data(), hex.data() + hex.size(), packet.checksum, 16);
        }
        unsigned flags = 1;  // a key frame
        if (fields.size() >= 7 && starts_with(fields[6], "F=0x")) {
            const std::string_view hex = fields[6].substr(4);
            if (std::from_chars(hex.data(), hex.data() + hex.size(), flags, 16).ec != std::errc()) flags = 0;
        }
        packet.key = (flags & 0x1) != 0;
        packet.hidden = (flags & 0x4) != 0;
        packet.picture = *stream < picture.size() && picture[*stream];
        packets.push_back(packet);
    }
    if (read.streams) *read.streams = time_base.size();
    return packets;
}

// Where the packets of a file end, in the file's own time, read from `from` seconds on: those of
// every stream, those of its picture (sound may run on past it), and each stream's own. The seek lands
// on a key frame of the picture at or before `from`, so a picture that ends earlier is read from its
// last key frame; a stream whose last packet lies before that key frame (a voice track that stopped,
// a subtitle's last cue) has no packet there, and is read from the file's start.
struct PacketsReach {
    double all = 0;
    std::optional<double> picture;
    std::vector<double> streams;  // by stream; below 0 for one without any packet
};
std::optional<PacketsReach> packets_reach(const std::string& file, double from) {
    std::size_t count = 0;
    const auto packets = read_packets(file, {"0"}, {.from = from, .streams = &count});
    if (!packets || packets->empty()) return std::nullopt;
    PacketsReach reach{packets->front().end, std::nullopt, std::vector<double>(count, -1)};
    for (const PacketSeen& p : *packets) {
        reach.all = std::max(reach.all, p.end);
        if (p.picture) reach.picture = std::max(reach.picture.value_or(p.end), p.end);
        if (p.stream < count) reach.streams[p.stream] = std::max(reach.streams[p.stream], p.end);
    }
    std::vector<std::string> maps;
    std::vector<std::size_t> earlier;  // the streams read again, in the order they are mapped
    for (std::size_t i = 0; i < count; ++i) {
        if (reach.streams[i] >= 0) continue;
        maps.push_back("0:" + std::to_string(i));
        earlier.push_back(i);
    }
    if (maps.empty()) return reach;
    if (const auto whole = read_packets(file, maps)) {
        for (const PacketSeen& p : *whole) {
            if (p.stream < earlier.size()) reach.streams[earlier[p.stream]] = std::max(reach.streams[earlier[p.stream]], p.end);
        }
    }
    return reach;
}

// How far short of its recorded end a whole file's packets may stop: streams end a frame or a few
// audio blocks apart, and a file's length is rounded in its header.
constexpr double kRecordedEndSlack = 1.0;
// Two times this close are one: FFmpeg's "-ss" and the times it prints are whole milliseconds.
constexpr double kSameTime = 1e-3;
// How far past a selection's start its pictures are read: every one shown at or before the start
// is among them, however its pictures were reordered, and the one a cut begins with too.
constexpr double kReadPastStart = 1.0;
// FFmpeg seeks this much earlier than it is told in a file that holds reordered pictures and does
// not seek by presentation time (Matroska): 3/23 s, and a little more.
constexpr double kReorderedSeekLead = 3.0 / 23.0 + 0.005;

// How much shorter or longer than its selection a cut may run: the last picture before the end, and
// streams that begin a frame apart.
constexpr double kShorter = 0.2, kLonger = 0.25;

double whole_milliseconds_below(double seconds) { return std::max(std::floor(seconds * 1000 + 1e-6) / 1000, 0.0); }
// FFmpeg takes "-ss" in microseconds and rounds it to the nearest tick of the file's time: a seek
// to the microsecond at or below a picture lands on that very picture.
double whole_microseconds_below(double seconds) { return std::max(std::floor(seconds * 1e6 + 1e-3) / 1e6, 0.0); }

}  // namespace

Result<ClipExtent> clip_extent(const std::string& clip, const std::optional<ClipInfo>& probed) {
    const double start = probed ? probed->start : 0;
    if (probed && probed->duration > 0) {
        // FFmpeg's length of a file whose time begins late (a copy of an MPEG-TS recording keeping its
        // times) ends at the last packet in some containers and counts from the start in others: the
        // packets tell. Only the last seconds are read when the file is whole: FFmpeg seeks to them
        // through its index.
        const double recorded_end = std::min(probed->duration, start + probed->duration);
        const auto reached = packets_reach(clip, std::max(recorded_end - start - 3.0, 0.0));
        if (reached && reached->all >= recorded_end - kRecordedEndSlack) {
            ClipExtent extent;
            extent.seconds = std::max(reached->all - start, 0.0);
            extent.picture_end = reached->picture ? std::max(*reached->picture - start, 0.0) : extent.seconds;
            for (const double end : reached->streams) {
                if (end >= 0) extent.stream_ends.push_back(std::max(end - start, 0.0));
            }
            return extent;
        }
    }
    // Read through: the picture's packets from the first to the last, with every key frame.
    if (const auto packets = read_packets(clip, {"0:v:0"})) {
        ClipExtent extent;
        extent.seekable = false;
        for (const PacketSeen& p : *packets) {
            if (p.key) extent.key_frames.push_back({p.pts - start, p.dts - start});
            extent.seconds = std::max(extent.seconds, p.end - start);
        }
        if (!packets->empty() && extent.seconds > 0) {
            std::sort(extent.key_frames.begin(), extent.key_frames.end(),
                      [](const KeyFrame& a, const KeyFrame& b) { return a.pts < b.pts; });
            extent.picture_end = extent.seconds;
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

double read_through_start(double start, std::optional<KeyFrame> key_frame) {
    if (!key_frame || key_frame->pts > start) return start;
    // Below the key frame's decoding time, which comes before its showing time where pictures are
    // reordered: FFmpeg drops what is decoded before "-ss", the key frame too if it were kept from
    // a later time.
    return std::max(whole_milliseconds_below(key_frame->dts) - 0.001, 0.0);
}

namespace {

// Where a cut read through a clip begins: its key frame at or before the start (the first one when
// the picture begins later).
void plan_read_through(const ClipExtent& extent, double start, CutOutput output, SelectionCheck& check) {
    std::optional<KeyFrame> key;
    for (const KeyFrame& k : extent.key_frames) {
        if (k.pts <= start + kSameTime) key = k;
    }
    if (!key && !extent.key_frames.empty()) key = extent.key_frames.front();  // the picture begins later
    if (key) check.key_frame = key->pts;
    // An encoded picture begins at the start itself, decoded from the key frame before it.
    check.from = {output == CutOutput::encoded ? start : read_through_start(start, key), true};
}

// Where a cut sought into a clip begins. A copy begins at the key frame FFmpeg's seek lands on; into
// MP4 the pictures before the seek are hidden behind an edit list, and the first shown one is placed
// at the file's start: the seek goes to the picture on screen at the start, so that it is placed
// where it belongs, with the sound (one at the start of a gap between pictures would be placed the
// gap early). Into Matroska everything from the key frame is shown: the seek must land on the key
// frame at or before the start.
void plan_seek(const std::string& clip, double zero, double start, CutOutput output, SelectionCheck& check) {
    const auto packets = read_packets(clip, {"0:v:0"}, {.from = start, .length = kReadPastStart});
    if (!packets || packets->empty()) return;
    const double landed = packets->front().pts - zero;
    std::optional<double> key, shown;
    for (const PacketSeen& p : *packets) {
        const double at = p.pts - zero;
        if (p.key && at <= start + kSameTime) key = std::max(key.value_or(at), at);
        if (!p.hidden && at <= start + kSameTime) shown = std::max(shown.value_or(at), at);
        if (!p.hidden) check.pictures.push_back({at, p.checksum});
    }
    check.key_frame = key ? *key : landed;  // none at or before the start: the picture begins later
    if (output == CutOutput::mp4_copy && shown && *shown < start) {
        check.from.at = whole_microseconds_below(*shown);
    } else if (output == CutOutput::matroska_copy && key && landed < *key - kSameTime) {
        // Reordered pictures in Matroska: FFmpeg seeks a little before the time it is given, one key
        // frame early when the start is just past one. Told a little later, it lands on it.
        const double later = std::max(start, *key + kReorderedSeekLead);
        const auto first = read_packets(clip, {"0:v:0"}, {.from = later, .frames = 1});
        if (first && !first->empty() && std::fabs(first->front().pts - zero - *key) <= kSameTime) {
            check.from.at = later;
        } else {
            check.key_frame = landed;  // the copy begins where FFmpeg lands, and is taken so
        }
    }
}

}  // namespace

std::optional<MadePicture> made_picture(const std::string& file) {
    bool cut_off = false;
    const auto packets = read_packets(file, {"0:v:0"}, {.cut_off = &cut_off});
    if (!packets) return std::nullopt;
    std::optional<MadePicture> made;
    double last = 0;
    for (const PacketSeen& p : *packets) {
        if (p.hidden) continue;
        if (!made || p.pts < made->first) made = MadePicture{0, p.pts, p.checksum};
        last = std::max(last, p.end);
    }
    if (!made || !(last - made->first > 0)) return std::nullopt;
    made->seconds = last - made->first;
    made->cut_off = cut_off;
    return made;
}

std::optional<double> made_video_length(const std::string& file) {
    const auto made = made_picture(file);
    if (!made) return std::nullopt;
    return made->seconds;
}

bool holds_video_with_length(const std::string& file) { return made_video_length(file).has_value(); }

SelectionCheck check_selection(const std::string& clip, const std::optional<ClipInfo>& probed, double start,
                               double end, CutOutput output) {
    SelectionCheck check;
    check.from = {start, false};
    check.output = output;
    if (probed && probed->width == 0 && !probed->audio_tracks.empty() && probed->duration > 0) {
        check.sound_only = true;
        check.sound_seconds = probed->duration;
        check.from.read_through = true;
        check.refusal = selection_refusal(start, end, probed->duration);
        return check;
    }
    if (!probed || probed->width == 0) return check;
    auto extent = clip_extent(clip, probed);
    if (!extent) {
        check.refusal = extent.error();
        return check;
    }
    check.refusal = selection_refusal(start, end, extent->seconds);
    check.extent = *extent;
    if (check.refusal) return check;
    if (!extent->seekable) {
        plan_read_through(*extent, start, output, check);
    } else {
        plan_seek(clip, probed->start, start, output, check);
    }
    return check;
}

bool output_matches_selection(std::optional<double> made, double start, double end, double clip_seconds,
                              double picture_end, std::optional<double> key_frame, double first_shown) {
    if (!(start < clip_seconds)) return false;  // nothing of the selection is in the clip
    // A copied cut begins at the key frame at or before the start (an MP4 hides that lead-in behind
    // its edit list, a Matroska file shows it); a clip whose picture begins after the start is asked
    // only from there.
    double from = start, lead = 0;
    if (key_frame) {
        if (*key_frame > start) from = *key_frame;
        else lead = start - *key_frame;
    }
    // The picture the selection holds: none where it lies in sound that runs on past the picture.
    const double asked = std::min(end, picture_end) - from;
    if (!(asked > 0)) return !made || *made <= std::max(asked + lead, 0.0) + kLonger;
    // Its end must be there: a file whose end is missing (a full disk) is as short as the lead it shows.
    const double shown = std::clamp(first_shown, from - lead, from);
    return made && *made >= std::min(end, picture_end) - shown - kShorter && *made <= asked + lead + kLonger;
}

bool stream_end_in_place(double at, const std::vector<double>& clip_stream_ends) {
    bool goes_on = false;
    for (const double end : clip_stream_ends) {
        if (end > at + kShorter) goes_on = true;
        else if (end >= at - kLonger) return true;
    }
    return !goes_on;
}

OutputFit output_fit(const std::string& file, const SelectionCheck& check, double start, double end) {
    OutputFit fit;
    if (check.sound_only) {
        // Sound alone: the selection's, cut where it was asked.
        bool cut_off = false;
        const auto packets = read_packets(file, {"0:a"}, {.cut_off = &cut_off});
        if (!packets || packets->empty()) {
            fit.verdict = OutputFit::no_picture;
            return fit;
        }
        double first = packets->front().pts, last = packets->front().end;
        for (const PacketSeen& p : *packets) {
            first = std::min(first, p.pts);
            last = std::max(last, p.end);
        }
        fit.seconds = last - std::max(first, 0.0);
        const double asked = std::min(end, check.sound_seconds) - start;
        if (cut_off || fit.seconds < asked - kShorter || fit.seconds > asked + kLonger) fit.verdict = OutputFit::elsewhere;
        return fit;
    }
    const auto made = made_picture(file);
    fit.seconds = made ? made->seconds : 0;
    if (!check.extent) {
        fit.verdict = !made ? OutputFit::no_picture : made->cut_off ? OutputFit::elsewhere : OutputFit::fits;
        return fit;
    }
    // An encoded picture begins at the start itself: no key frame's lead is allowed for.
    std::optional<double> begins = check.key_frame;
    if (check.output == CutOutput::encoded) begins = std::max(start, check.key_frame.value_or(start));
    // Where the file's first shown picture stands in the clip: the start for an encoded one; the key
    // frame for a copy that shows its lead (Matroska, or a clip read through); the picture on screen
    // at the start for an MP4 copy sought into, which hides the lead behind its edit list.
    double first_shown = start;
    if (check.output != CutOutput::encoded) {
        const bool lead_hidden = check.output == CutOutput::mp4_copy && !check.from.read_through;
        first_shown = lead_hidden ? std::min(check.from.at, start) : check.key_frame.value_or(start);
    }
    if ((made && made->cut_off) ||
        !output_matches_selection(made ? std::optional(made->seconds) : std::nullopt, start, end,
                                  check.extent->seconds, check.extent->picture_end, begins, first_shown)) {
        fit.verdict = made ? OutputFit::elsewhere : OutputFit::no_picture;
        return fit;
    }
    if (!made) {
        // Only sound was asked for: the file must hold it.
        const auto packets = read_packets(file, {"0"});
        fit.verdict = packets && !packets->empty() ? OutputFit::fits : OutputFit::no_picture;
        return fit;
    }
    // A copy into MP4 places its first shown picture where it stood after the seek, and the sound with
    // it: a picture placed elsewhere runs ahead of its sound or behind it. A picture that stands still
    // is written as the same bytes again and again: any of them in step will do.
    constexpr double kOutOfStep = 0.05;
    if (check.output == CutOutput::mp4_copy && !check.from.read_through) {
        bool seen = false, in_step = false;
        for (const ShownPicture& p : check.pictures) {
            if (p.checksum != made->first_checksum) continue;
            seen = true;
            in_step = in_step || std::fabs(made->first - (p.at - check.from.at)) <= kOutOfStep;
        }
        if (seen && !in_step) fit.verdict = OutputFit::elsewhere;
    }
    // A copy that runs to the clip's end holds every stream to where it ends in the clip: the full disk
    // may leave the whole picture and cut off the sound written after it.
    if (fit.verdict == OutputFit::fits && check.output != CutOutput::encoded && !check.extent->stream_ends.empty() &&
        end >= check.extent->seconds - kShorter) {
        const auto packets = read_packets(file, {"0"});
        std::vector<double> ends;
        for (const PacketSeen& p : packets.value_or(std::vector<PacketSeen>{})) {
            if (p.hidden) continue;
            if (ends.size() <= p.stream) ends.resize(p.stream + 1, -1);
            ends[p.stream] = std::max(ends[p.stream], p.end);
        }
        for (const double e : ends) {
            if (e >= 0 && !stream_end_in_place(e - made->first + first_shown, check.extent->stream_ends)) {
                fit.verdict = OutputFit::elsewhere;
            }
        }
    }
    return fit;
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
