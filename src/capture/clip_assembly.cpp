#include "capture/clip_assembly.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <thread>

#include "capture/captured_sources.h"
#include "capture/clip_output.h"
#include "capture/mpegts.h"
#include "capture/work_progress.h"
#include "clips/clips.h"
#include "clips/media.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "util/utf8.h"

namespace mv {

namespace {

// A name for a side file that no concurrent run of this process shares: the Unix time in
// nanoseconds, moved on by one when two runs ask within the same nanosecond.
std::uint64_t unique_stamp() {
    static std::atomic<std::uint64_t> last{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::uint64_t want = now.count() > 0
                             ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count())
                             : 0;
    std::uint64_t prev = last.load();
    while (true) {
        const std::uint64_t next = std::max(want, prev + 1);
        if (last.compare_exchange_weak(prev, next)) return next;
    }
}

// Seconds of a jump in the inputs' timestamps that FFmpeg still keeps: more than a whole MPEG-TS
// timestamp cycle (26.5 h), so that every hole on a session's timeline stays.
constexpr const char* kKeptTimestampJump = "100000";

std::string four_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

std::string six_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

// Removes a side file FFmpeg wrote. Its handle may still be closing for a moment after the process
// has ended (seen under Wine), which refuses the removal: try again for a short while.
void remove_side_file(const std::string& path) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (platform::remove_file(path) || !platform::exists(path)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A library run: if the program ends first, the run and its output go with it (`ended_at_exit`). The
// program's end waits for it as long as it moves on.
std::optional<int> run_and_wait(const platform::ProcessOptions& options, const std::string& output,
                                bool& ended_at_exit) {
    auto run = LibraryRun::start(options, {output});
    if (!run) return std::nullopt;
    const WatchedRun watched(run->process().pid());
    std::optional<int> code;
    while (!(code = run->process().wait_for(std::chrono::hours(1)))) {
    }
    ended_at_exit = run->ended_at_exit();
    return code;
}

}  // namespace

std::vector<SegmentFile> list_segments(const std::string& folder, std::string_view prefix) {
    auto entries = platform::list_folder(folder);
    if (!entries) return {};
    return segments_of(*entries, folder, prefix);
}

std::vector<SegmentFile> segments_of(const std::vector<platform::FolderEntry>& entries, const std::string& folder,
                                     std::string_view prefix) {
    std::vector<SegmentFile> out;
    for (const auto& e : entries) {
        const std::string name = to_valid_utf8(e.name);
        if (e.is_dir || e.size == 0 || !name.starts_with(prefix) || !name.ends_with(".ts")) continue;
        out.push_back({e.modified, platform::path_join(folder, e.name)});
    }
    std::sort(out.begin(), out.end(), [](const SegmentFile& a, const SegmentFile& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
    });
    return out;
}

std::optional<std::string> silent_sound(const std::string& ffmpeg, const std::string& folder, double from,
                                        std::size_t frames, std::size_t streams) {
    if (frames < 2 || streams == 0) return std::nullopt;
    const std::string file = platform::path_join(folder, "silencio-" + std::to_string(unique_stamp()) + ".ts");
    platform::ProcessOptions options;
    options.argv = {ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"};
    for (std::size_t i = 0; i < streams; ++i) options.argv.insert(options.argv.end(), {"-map", "0:a"});
    // The encoder puts one frame of its own before the first one asked for: the length asks for one
    // frame less, and the offset moves that frame onto `from`. The timestamps are written as given.
    const double frame = 1024.0 / 48000.0;
    options.argv.insert(options.argv.end(),
                        {"-t", four_decimals((static_cast<double>(frames) - 1.5) * frame), "-c:a", "aac", "-ar", "48000",
                         "-output_ts_offset", six_decimals(from + frame), "-avoid_negative_ts", "disabled",
                         "-mpegts_copyts", "1", "-f", "mpegts", file});
    options.priority = work_priority();
    options.kill_with_program = true;
    auto run = platform::start_process(options);
    if (!run) return std::nullopt;
    std::optional<int> code;
    {
        const WatchedRun watched(run->pid());
        code = run->wait_for(std::chrono::minutes(1));
    }
    std::optional<std::string> out;
    if (code && *code == 0) {
        auto read = platform::read_file(file);
        if (read.kind == platform::ReadOutcome::Kind::ok && !read.bytes.empty()) out = std::move(read.bytes);
    }
    remove_side_file(file);
    return out;
}

std::vector<std::string> sound_with_silence(const std::string& ffmpeg, const std::string& folder,
                                            const std::vector<std::string>& paths, std::vector<std::string>& made) {
    std::vector<std::string> out;
    TsStreamEnds ends;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        auto read = platform::read_file(path);
        if (read.kind != platform::ReadOutcome::Kind::ok) {
            out.push_back(path);
            continue;
        }
        // As the assembly reads it (segment_input): one that another follows and whose FFmpeg was ended
        // inside a packet, as a full disk ends it, only up to its last whole frame. Its sound ends there,
        // and the silence after it begins there.
        std::size_t whole = read.bytes.size() / kTsPacket * kTsPacket;
        if (i + 1 < paths.size() && read.bytes.size() % kTsPacket != 0) {
            if (const std::size_t frames = ts_whole_frames(read.bytes); frames > 0) whole = frames;
        }
        const std::string_view bytes(read.bytes.data(), whole);
        if (const auto gap = ts_sound_gap(ends, bytes)) {
            // Each track from where its own sound stops: a run ended by a full disk leaves its tracks
            // ending a packet apart, and silence that began for all at the earliest would be left out
            // whole, a packet at a time, on the others.
            std::map<std::uint64_t, std::vector<std::uint16_t>> by_end;
            std::size_t streams = 0;
            for (const auto& [pid, e] : ends) {
                if (!e.audio) continue;
                ++streams;
                by_end[e.end].push_back(pid);
            }
            for (const auto& [end, pids] : by_end) {
                const double from = static_cast<double>(end) / 90000.0;
                const auto frames = static_cast<std::size_t>((gap->second - from) / kAacFrame + 1e-6);
                const auto silence = silent_sound(ffmpeg, folder, from, frames, streams);
                if (!silence) continue;
                // The other tracks take none of it.
                TsStreamEnds only = ends;
                for (auto& [pid, e] : only) {
                    if (e.audio && std::find(pids.begin(), pids.end(), pid) == pids.end()) e.last = ~std::uint64_t{0};
                }
                const std::string filler = ts_continuing(*silence, only);
                for (const std::uint16_t pid : pids) ends[pid] = only[pid];
                const std::string file = platform::path_join(folder, "silencio-" + std::to_string(unique_stamp()) + ".ts");
                auto written = platform::WriteFile::create(file);
                if (written && written->write_all(filler) && written->close()) {
                    made.push_back(file);
                    out.push_back(file);
                } else {
                    (void)platform::remove_file(file);
                }
            }
        }
        (void)ts_continuing(bytes, ends);
        out.push_back(path);
    }
    return out;
}

std::optional<double> common_length(std::optional<double> video_start, std::optional<double> video_reached,
                                    std::optional<double> sound_reached) {
    if (!video_start || !video_reached) return std::nullopt;
    const double video = *video_reached - *video_start;
    if (video <= 0) return std::nullopt;
    // Sound that stopped long before (its FFmpeg had ended) leaves the video whole, and the length still
    // keeps what the sound's FFmpeg writes meanwhile from running past the picture.
    if (!sound_reached || *video_reached - *sound_reached > kMaxSoundShortfall) return video;
    const double length = std::min(*video_reached, *sound_reached) - *video_start;
    return length > 0 ? length : video;
}

namespace {

std::optional<double> ring_reached(const std::string& buffer_dir, std::string_view prefix) {
    std::vector<std::string> paths;
    for (const SegmentFile& s : list_segments(buffer_dir, prefix)) paths.push_back(s.path);
    return segments_reached_time(paths);
}

// Where the sound of the buffer folder has got: the newest "aud" segment that holds a frame.
std::optional<double> sound_reached(const std::string& buffer_dir) { return ring_reached(buffer_dir, "aud"); }

}  // namespace

void wait_for_sound(const std::string& buffer_dir, double video_reached, const std::function<bool()>& capturing) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point moved = Clock::now();
    std::optional<double> reached = sound_reached(buffer_dir);
    while (!(reached && *reached >= video_reached - kAacFrame)) {
        if (Clock::now() - moved >= kSoundStall || !capturing()) return;
        if (ring_reached(buffer_dir, "seg").value_or(0.0) > video_reached + kVideoAheadLimit) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::optional<double> later = sound_reached(buffer_dir);
        if (later && (!reached || *later > *reached)) moved = Clock::now();
        if (later) reached = later;
    }
}

std::string concat_input(const std::vector<std::string>& paths) {
    std::string out = "concat:";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) out += '|';
        std::string p = to_valid_utf8(paths[i]);
        std::replace(p.begin(), p.end(), '\\', '/');
        out += p;
    }
    return out;
}

std::string file_part_input(const std::string& path, std::uint64_t length) {
    return "subfile,,start,0,end," + std::to_string(length) + ",,:" + path;
}

std::string segment_input(const std::string& path) {
    const auto whole = segment_whole_length(path);
    return whole && *whole > 0 ? file_part_input(path, *whole) : path;
}

std::vector<std::string> track_titles(const std::vector<Stem>& stems, std::string_view game, std::int64_t threshold,
                                      const std::vector<HeardSource>& heard) {
    static constexpr const char* labels[] = {"Jogo", "Chat", "Mídia", "Microfone"};
    std::vector<std::string> titles{"Mix"};
    for (Stem stem : stems) {
        std::vector<std::string> names;
        for (const auto& h : heard) {
            if (h.stem == stem && h.last_heard >= threshold) names.push_back(h.name);
        }
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        if (stem == Stem::Game && names.empty() && !game.empty()) names.emplace_back(game);
        std::string title = labels[static_cast<int>(stem)];
        if (stem != Stem::Mic && !names.empty()) {
            title += " \u2014 ";
            for (std::size_t i = 0; i < names.size(); ++i) title += (i ? ", " : "") + names[i];
        }
        titles.push_back(std::move(title));
    }
    return titles;
}

std::vector<std::string> track_titles(const Recording& recording, std::string_view game, std::int64_t threshold) {
    std::lock_guard lock(CAPTURED_SOURCES.lock);
    std::vector<HeardSource> heard;
    for (const auto& s : CAPTURED_SOURCES.list) {
        heard.push_back({s.name, s.stem, static_cast<std::int64_t>(s.last_heard)});
    }
    return track_titles(selected_stems(recording), game, threshold, heard);
}

std::vector<std::string> mux_clip_args(const std::string& container, const std::string& video_input,
                                       const std::optional<AudioInput>& audio,
                                       const std::vector<std::string>& titles, const std::string& temp_path,
                                       std::optional<double> length) {
    // A hole in the segments' timestamps is a time the capture stood still (a restart, a pause on a full
    // disk): it stays a hole, as it does in the sound, which is filled with silence there. FFmpeg would
    // close up any jump of more than 10 s in MPEG-TS input and put the picture after it out of step.
    std::vector<std::string> args{"-hide_banner", "-loglevel", "error", "-y", "-dts_delta_threshold",
                                  kKeptTimestampJump, "-i", video_input};
    if (audio) {
        // The sound is placed by its timestamps, not sought: a seek lands by the first stream's byte
        // position and loses the other tracks' packets that lie before it. Each track then starts with
        // its first packet at or after the video's first frame.
        args.insert(args.end(), {"-itsoffset", four_decimals(0.0 - audio->offset), "-i", audio->input, "-map", "0:v",
                                 "-map", "1:a", "-ss", "0"});
    } else {
        args.insert(args.end(), {"-map", "0:v"});
    }
    if (length) args.insert(args.end(), {"-t", four_decimals(*length)});
    args.insert(args.end(), {"-c", "copy"});
    if (audio) {
        for (std::size_t i = 0; i < titles.size(); ++i) {
            const std::string key = "-metadata:s:a:" + std::to_string(i);
            args.insert(args.end(), {key, "title=" + titles[i], key, "handler_name=" + titles[i]});
        }
    }
    if (clip_extension(container) == "mkv") {
        args.insert(args.end(), {"-f", "matroska"});
    } else {
        args.insert(args.end(), {"-bsf:a", "aac_adtstoasc", "-movflags", "+faststart", "-f", "mp4"});
    }
    args.push_back(temp_path);
    return args;
}

Status mux_clip(const std::string& ffmpeg, const std::string& container, const std::string& video_input,
                const std::optional<AudioInput>& audio, const std::vector<std::string>& titles,
                const std::string& output, const std::string& log_folder, std::optional<double> length) {
    const std::string temp = part_path(output);
    const std::string log = platform::path_join(log_folder, "mux-" + std::to_string(unique_stamp()) + ".log");

    platform::ProcessOptions options;
    options.argv = {ffmpeg};
    for (auto& a : mux_clip_args(container, video_input, audio, titles, temp, length)) options.argv.push_back(std::move(a));
    options.priority = work_priority();
    bool log_made = false;
    if (auto created = platform::WriteFile::create(log); created) {
        (void)created->close();
        log_made = true;
        options.stderr_file = log;
    }
    std::optional<int> code;
    bool ended_at_exit = false;
    {
        // The program's end waits for this run as long as its output keeps changing.
        const WatchedFile watched(temp);
        code = run_and_wait(options, temp, ended_at_exit);
    }
    const auto size = platform::file_size(temp);
    const bool ok = code && *code == 0 && size && *size > 0;

    std::string log_text;
    if (log_made) {
        auto read = platform::read_file(log);
        if (read.kind == platform::ReadOutcome::Kind::ok && is_valid_utf8(read.bytes)) log_text = std::move(read.bytes);
        remove_side_file(log);
    }
    if (!ok) {
        // Emptied, not removed: the ".part" holds the name for the caller's next attempt, and the
        // caller removes it when it gives up. A run the program's end has ended took its ".part" with
        // it: nothing is made again.
        if (ended_at_exit) {
            remove_side_file(temp);
        } else {
            auto emptied = platform::WriteFile::create(temp);
            if (!emptied || !emptied->close()) remove_side_file(temp);
        }
        return make_error(log_tail(log_text));
    }
    // Never over an existing file: a clip saved meanwhile under this name must survive. A refusal
    // while FFmpeg's handle is still closing is tried again.
    Status moved = platform::move_no_replace(temp, output);
    for (int attempt = 0; !moved && attempt < 40 && platform::exists(temp) && !platform::exists(output); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        moved = platform::move_no_replace(temp, output);
    }
    return moved;
}

namespace {

std::uint64_t big_endian(std::string_view bytes) {
    std::uint64_t v = 0;
    for (char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
    return v;
}

// MP4: the movie header's duration over its time scale, found by walking the top-level boxes to
// "moov" (at the front after "+faststart", after the media otherwise) and its children to "mvhd".
std::optional<double> mp4_length(const std::string& file, std::uint64_t size) {
    std::uint64_t at = 0;
    while (at + 8 <= size) {
        const auto head = platform::read_file_part(file, at, 16);
        if (head.kind != platform::ReadOutcome::Kind::ok || head.bytes.size() < 8) return std::nullopt;
        const std::string_view h = head.bytes;
        std::uint64_t box = big_endian(h.substr(0, 4)), header = 8;
        if (box == 1) {
            if (h.size() < 16) return std::nullopt;
            box = big_endian(h.substr(8, 8));
            header = 16;
        } else if (box == 0) {
            box = size - at;
        }
        if (box < header || box > size - at) return std::nullopt;
        if (h.substr(4, 4) != "moov") {
            at += box;
            continue;
        }
        if (box > 64 * 1024 * 1024) return std::nullopt;
        const auto read = platform::read_file_part(file, at + header, static_cast<std::size_t>(box - header));
        if (read.kind != platform::ReadOutcome::Kind::ok) return std::nullopt;
        const std::string_view moov = read.bytes;
        for (std::size_t c = 0; c + 8 <= moov.size();) {
            const std::uint64_t child = big_endian(moov.substr(c, 4));
            if (child < 8 || child > moov.size() - c) return std::nullopt;
            if (moov.substr(c + 4, 4) == "mvhd" && child >= 32) {
                const std::string_view body = moov.substr(c + 8, static_cast<std::size_t>(child - 8));
                // Version 1 has 64-bit times and duration; version 0 32-bit ones.
                const bool wide = body[0] == 1;
                const std::size_t scale_at = wide ? 20 : 12;
                if (body.size() < scale_at + (wide ? 12 : 8)) return std::nullopt;
                const std::uint64_t scale = big_endian(body.substr(scale_at, 4));
                const std::uint64_t duration = big_endian(body.substr(scale_at + 4, wide ? 8 : 4));
                if (scale == 0) return std::nullopt;
                return static_cast<double>(duration) / static_cast<double>(scale);
            }
            c += static_cast<std::size_t>(child);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// One EBML element's id (with its marker bits) or size (without them), and how many bytes it took.
std::optional<std::pair<std::uint64_t, std::size_t>> ebml_number(std::string_view b, std::size_t at, bool keep_marker) {
    if (at >= b.size()) return std::nullopt;
    const auto first = static_cast<unsigned char>(b[at]);
    std::size_t length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
    if (length > 8 || at + length > b.size()) return std::nullopt;
    std::uint64_t v = keep_marker ? first : (first & (0xFFu >> length));
    for (std::size_t i = 1; i < length; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return std::make_pair(v, length);
}

// Matroska: the segment information's duration, in its timestamp scale (1 ms unless it says so).
std::optional<double> matroska_length(std::string_view b) {
    constexpr std::uint64_t kSegment = 0x18538067, kInfo = 0x1549A966, kScale = 0x2AD7B1, kDuration = 0x4489;
    std::size_t at = 0;
    std::size_t end = b.size();
    std::optional<double> duration;
    double scale = 1e6;
    while (at < end) {
        const auto id = ebml_number(b, at, true);
        if (!id) return std::nullopt;
        const auto size = ebml_number(b, at + id->second, false);
        if (!size) return std::nullopt;
        const std::size_t body = at + id->second + size->second;
        // The segment and its information are opened; every other element is stepped over.
        if (id->first == kSegment || id->first == kInfo) {
            if (id->first == kInfo) end = std::min<std::uint64_t>(end, body + size->first);
            at = body;
            continue;
        }
        if (body + size->first > b.size()) return std::nullopt;
        const std::string_view value = b.substr(body, static_cast<std::size_t>(size->first));
        if (id->first == kScale) scale = static_cast<double>(big_endian(value));
        if (id->first == kDuration) {
            const std::uint64_t raw = big_endian(value);
            if (value.size() == 8) {
                double d;
                std::memcpy(&d, &raw, sizeof d);
                duration = d;
            } else if (value.size() == 4) {
                const auto narrow = static_cast<std::uint32_t>(raw);
                float f;
                std::memcpy(&f, &narrow, sizeof f);
                duration = f;
            }
        }
        at = body + static_cast<std::size_t>(size->first);
    }
    if (!duration || *duration <= 0) return std::nullopt;
    return *duration * scale / 1e9;
}

}  // namespace

std::optional<double> container_length(const std::string& file) {
    const auto size = platform::file_size(file);
    if (!size || *size < 8) return std::nullopt;
    const auto head = platform::read_file_part(file, 0, 64 * 1024);
    if (head.kind != platform::ReadOutcome::Kind::ok || head.bytes.size() < 8) return std::nullopt;
    const std::optional<double> length = head.bytes.starts_with("\x1A\x45\xDF\xA3") ? matroska_length(head.bytes)
                                         : head.bytes.substr(4, 4) == "ftyp"           ? mp4_length(file, *size)
                                                                                        : std::nullopt;
    if (length && *length > 0) return length;
    return std::nullopt;
}

std::optional<double> saved_length(const std::string& ffmpeg, const std::string& file) {
    // Read from the file's own header where it can be: an FFmpeg run costs a save a good part of its mux.
    if (const auto length = container_length(file)) return length;
    platform::ProcessOptions options;
    options.argv = {ffmpeg, "-hide_banner", "-i", file};
    options.stdout_pipe = true;
    options.stderr_to_stdout = true;
    options.kill_with_program = true;
    auto run = platform::start_process(options);
    if (!run) return std::nullopt;
    const std::string printed = run->read_stdout_all();
    (void)run->wait_for(std::chrono::minutes(1));
    const ClipInfo info = parse_probe_output(to_valid_utf8(printed));
    if (info.duration > 0) return info.duration;
    return std::nullopt;
}

}  // namespace mv
