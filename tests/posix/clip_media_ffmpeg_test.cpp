#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "capture/clip_assembly.h"
#include "capture/ffmpeg.h"
#include "clips/clips.h"
#include "clips/media.h"
#include "json/value.h"
#include "json/write.h"
#include "log.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/command_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// The library runs a private copy of FFmpeg: program tests started beside these end every process
// of the copy beside the program when they start.
class PrivateFfmpeg {
public:
    PrivateFfmpeg() {
        fs::copy_file(*find_ffmpeg(), copy_);
        set_library_ffmpeg(copy_);
    }
    ~PrivateFfmpeg() { set_library_ffmpeg(std::nullopt); }

private:
    test::TempDir dir_;
    std::string copy_ = dir_.file("ffmpeg");
};

const Strings kTitles = {"Mix", "Jogo e sistema", "Chat", "Mídia", "Microfone"};

double number_of(const json::Value* v) {
    if (!v) return -1;
    const json::Number& n = v->number();
    return n.kind == json::Number::Kind::u64 ? static_cast<double>(n.u)
           : n.kind == json::Number::Kind::i64 ? static_cast<double>(n.i)
                                                : n.f;
}
std::string text_of(const json::Value* v) { return v ? v->string() : std::string(); }

// The library's FFmpeg replaced by the script at `path` for one test, the real one again after it.
struct LibraryFfmpegStandIn {
    explicit LibraryFfmpegStandIn(const std::string& path) {
        fs::permissions(path, fs::perms::owner_all);
        set_library_ffmpeg(path);
    }
    ~LibraryFfmpegStandIn() { set_library_ffmpeg(std::nullopt); }
    LibraryFfmpegStandIn(const LibraryFfmpegStandIn&) = delete;
    LibraryFfmpegStandIn& operator=(const LibraryFfmpegStandIn&) = delete;
};

// Names in a folder, sorted.
Strings names_in(const std::string& folder) {
    Strings names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string run_output(Strings argv) {
    platform::ProcessOptions o;
    o.argv = std::move(argv);
    o.stdout_pipe = true;
    auto p = platform::start_process(o);
    if (!p) {
        ADD_FAILURE() << p.error();
        return {};
    }
    std::string out = p->read_stdout_all();
    EXPECT_EQ(p->wait_for(120s), 0) << o.argv.back();
    return out;
}

// A small clip made with lavfi: a 160x120 test picture at 30 fps (a key frame each second) and one
// sine track per title, each named by its handler as the recorder names them. `noisy` makes a
// larger picture that does not compress (for size limits).
void make_clip(const std::string& path, double seconds, const Strings& titles, bool noisy = false) {
    const std::string d = std::to_string(seconds);
    Strings argv = {*library_ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i",
                    noisy ? "testsrc2=s=320x240:r=30:d=" + d + ",noise=alls=30:allf=t"
                          : "testsrc2=s=160x120:r=30:d=" + d};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=f=" + std::to_string(220 * (i + 1)) + ":d=" + d});
    }
    argv.insert(argv.end(), {"-map", "0:v"});
    for (std::size_t i = 0; i < titles.size(); ++i) argv.insert(argv.end(), {"-map", std::to_string(i + 1) + ":a"});
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-c:a", "aac", "-b:a", "64k"});
    if (noisy) argv.insert(argv.end(), {"-crf", "30"});
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const std::string s = "-metadata:s:a:" + std::to_string(i);
        argv.insert(argv.end(), {s, "title=" + titles[i], s, "handler_name=" + titles[i]});
    }
    argv.push_back(path);
    platform::create_dirs(platform::path_parent(path));
    run_output(std::move(argv));
    ASSERT_TRUE(platform::is_file(path)) << path;
}

// A detailed 1080p60 clip as a game recording gives it: fresh noise over a moving picture at about
// 21 Mbit/s, a mix and two source tracks.
void make_detailed_clip(const std::string& path, double seconds) {
    const std::string d = std::to_string(seconds);
    Strings argv = {*library_ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=s=1920x1080:r=60:d=" + d + ",noise=alls=20:allf=t+u"};
    for (const char* source : {"anoisesrc=a=0.2", "anoisesrc=a=0.1", "sine=f=440"}) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i", std::string(source) + ":d=" + d});
    }
    argv.insert(argv.end(), {"-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:a", "-c:v", "libx264", "-preset",
                             "ultrafast", "-b:v", "21M", "-maxrate", "21M", "-bufsize", "21M", "-c:a", "aac", path});
    platform::create_dirs(platform::path_parent(path));
    run_output(std::move(argv));
    ASSERT_TRUE(platform::is_file(path)) << path;
}

// What ffprobe sees of a file: "video" or "audio:{handler name}" per stream, and the duration.
struct Probe {
    Strings streams;
    double duration = 0;
};
Probe probe(const std::string& path) {
    Probe p;
    const std::string out = run_output({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                        "stream=codec_type:stream_tags=handler_name:format=duration", "-of", "json",
                                        path});
    auto doc = json::parse_value(out);
    if (!doc.ok()) {
        ADD_FAILURE() << doc.error();
        return p;
    }
    for (const auto& s : doc->find("streams")->elements()) {
        std::string entry = text_of(s.find("codec_type"));
        if (entry == "audio" && s.find("tags")) entry += ":" + text_of(s.find("tags")->find("handler_name"));
        p.streams.push_back(entry);
    }
    p.duration = std::stod(text_of(doc->find("format")->find("duration")));
    return p;
}

// The picture packets of a file as ffprobe reads them, in seconds from where the file's time begins:
// where the first shown picture begins and the last ends, and where each key frame stands.
struct PicturePackets {
    double first = 0, end = 0;
    std::vector<double> key_frames;
};
PicturePackets picture_packets(const std::string& file) {
    // The packets' lines ("pts,duration,flags"), then the file's start on a line of its own.
    std::istringstream lines(run_output({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "packet=pts_time,duration_time,flags:format=start_time", "-of", "csv=p=0",
                                         file}));
    struct Seen {
        double pts, duration;
        bool key;
    };
    std::vector<Seen> seen;
    double start = 0;
    for (std::string line; std::getline(lines, line);) {
        double pts = 0, duration = 0;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "%lf,%lf,%7s", &pts, &duration, flags) != 3 &&
            std::sscanf(line.c_str(), "%lf,N/A,%7s", &pts, flags) != 2) {
            if (line.find(',') == std::string::npos) start = std::atof(line.c_str());
            continue;
        }
        if (std::strchr(flags, 'D')) continue;  // kept only to decode an MP4's hidden lead-in
        seen.push_back({pts, duration, flags[0] == 'K'});
    }
    EXPECT_FALSE(seen.empty()) << file;
    PicturePackets p;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const double pts = seen[i].pts - start;
        if (seen[i].key) p.key_frames.push_back(pts);
        if (i == 0 || pts < p.first) p.first = pts;
        p.end = std::max(p.end, pts + seen[i].duration);
    }
    return p;
}

// A noisy 160x120 picture at 30 fps with a key frame every `key_every` pictures and a tone, written
// by FFmpeg with `container_args` (format and output last); what it wrote to its standard output.
std::string make_noisy(double seconds, int key_every, Strings container_args) {
    const std::string d = std::to_string(seconds);
    Strings argv = {*library_ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=s=160x120:r=30:d=" + d + ",noise=alls=30:allf=t", "-f", "lavfi", "-i", "sine=d=" + d,
                    "-c:v", "libx264", "-preset", "ultrafast", "-g", std::to_string(key_every), "-c:a", "aac"};
    argv.insert(argv.end(), container_args.begin(), container_args.end());
    return run_output(std::move(argv));
}

// Whether the picture of `made`, cut from `clip` (read by picture_packets) for `start`..`end`, spans
// the selection less 0.2 s at least, and at most the selection plus the lead back to the key frame at
// or before the start, where a copied cut begins.
void expect_picture_of_selection(const PicturePackets& clip, double start, double end, const std::string& made) {
    const PicturePackets cut = picture_packets(made);
    const double from = std::max(start, clip.first);  // where the clip's picture of the selection begins
    double key = from;
    for (const double k : clip.key_frames) {
        if (k <= start + 1e-3) key = k;
    }
    const double asked = std::min(end, clip.end) - from;
    const double span = cut.end - cut.first;
    EXPECT_GE(span, asked - 0.2) << "picture " << cut.first << ".." << cut.end;
    EXPECT_LE(span, asked + (from - key) + 0.25) << "picture " << cut.first << ".." << cut.end << ", key frame " << key;
}

// The packets of a file as ffprobe reads them, the picture's first: stream, time, whether it is kept
// only to decode what follows (hidden behind an MP4's edit list) and a checksum of its bytes, which a
// copy keeps.
struct Packet {
    std::int64_t stream = 0;
    double pts = 0;
    bool key = false;
    bool hidden = false;
    std::string hash;
};
std::vector<Packet> packets_of(const std::string& file) {
    const std::string out = run_output({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                        "packet=stream_index,pts_time,flags,data_hash", "-show_data_hash", "CRC32",
                                        "-of", "json", file});
    std::vector<Packet> packets;
    auto doc = json::parse_value(out);
    if (!doc.ok() || !doc->find("packets")) {
        ADD_FAILURE() << file << ": " << out.substr(0, 200);
        return packets;
    }
    for (const auto& p : doc->find("packets")->elements()) {
        const std::string flags = text_of(p.find("flags"));
        packets.push_back({static_cast<std::int64_t>(number_of(p.find("stream_index"))),
                           std::atof(text_of(p.find("pts_time")).c_str()), !flags.empty() && flags[0] == 'K',
                           flags.size() > 1 && flags[1] == 'D', text_of(p.find("data_hash"))});
    }
    return packets;
}

// How far a copy moved each stream against the clip it came from: a packet's time in the copy less
// its time in the clip, found by its checksum; streams differing there run out of step.
std::map<std::int64_t, double> copy_offsets(const std::vector<Packet>& clip, const std::vector<Packet>& made) {
    std::map<std::pair<std::int64_t, std::string>, double> at;
    for (const Packet& p : clip) at.emplace(std::pair(p.stream, p.hash), p.pts);
    std::map<std::int64_t, double> offsets;
    for (const Packet& p : made) {
        const auto found = at.find({p.stream, p.hash});
        if (found != at.end()) offsets.emplace(p.stream, p.pts - found->second);
    }
    return offsets;
}

// The picture a file shows first, and the one the clip shows at `seconds`.
const Packet* first_shown(const std::vector<Packet>& packets) {
    const Packet* first = nullptr;
    for (const Packet& p : packets) {
        if (p.stream == 0 && !p.hidden && (!first || p.pts < first->pts)) first = &p;
    }
    return first;
}
const Packet* shown_at(const std::vector<Packet>& packets, double seconds) {
    const Packet* shown = nullptr;
    for (const Packet& p : packets) {
        if (p.stream == 0 && !p.hidden && p.pts <= seconds + 1e-3 && (!shown || p.pts > shown->pts)) shown = &p;
    }
    return shown;
}

// The first picture a copy holds, shown or not, and the clip's key frame at or before `seconds`.
const Packet* first_held(const std::vector<Packet>& packets) {
    const Packet* first = nullptr;
    for (const Packet& p : packets) {
        if (p.stream == 0 && (!first || p.pts < first->pts)) first = &p;
    }
    return first;
}
const Packet* key_frame_at(const std::vector<Packet>& packets, double seconds) {
    const Packet* key = nullptr;
    for (const Packet& p : packets) {
        if (p.stream == 0 && p.key && p.pts <= seconds + 1e-3 && (!key || p.pts > key->pts)) key = &p;
    }
    return key;
}

// Whether `made`, shared at original quality from `clip` for a selection from `start`, shows first the
// picture the clip shows at the start, at the file's start with its sound.
void expect_shown_first_at_start(const std::vector<Packet>& clip, double start, const std::string& made) {
    const auto packets = packets_of(made);
    const Packet* first = first_shown(packets);
    const Packet* expected = shown_at(clip, start);
    ASSERT_TRUE(first && expected) << made;
    EXPECT_EQ(first->hash, expected->hash) << "first shown at " << first->pts << ", expected the picture at "
                                           << expected->pts;
    EXPECT_NEAR(first->pts, 0, 0.05);
}

std::string selection_args(const std::string& clip, double start, double end, const std::string& volumes,
                           std::uint64_t tracks) {
    std::string out = R"({"path":)";
    json::append_string(out, clip);
    return out + R"(,"start":)" + std::to_string(start) + R"(,"end":)" + std::to_string(end) + R"(,"volumes":)" +
           volumes + R"(,"tracks":)" + std::to_string(tracks);
}

std::string answer_path(const test::CommandAnswerSeen& seen) {
    auto v = json::parse_value(seen.text);
    return v.ok() && v->kind() == json::Value::Kind::string ? v->string() : std::string();
}

// One command call waited for as long as FFmpeg may need on a loaded machine.
test::CommandAnswerSeen call(test::CommandBench& bench, const std::string& name, const std::string& args) {
    auto seen = std::make_shared<test::CommandAnswerSeen>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    if (!bench.start(name, args, seen, done)) {
        ADD_FAILURE() << name << " not handled";
    } else if (!test::wait_until([&] { return done->load(); }, std::chrono::minutes(5))) {
        ADD_FAILURE() << name << " never answered";
    }
    return *seen;
}

// A trim, or an export at original quality, of one selection of a one-track clip.
test::CommandAnswerSeen cut(test::CommandBench& bench, const std::string& command, const std::string& clip,
                            double start, double end) {
    const std::string extra = command == "clip_share" ? R"(,"targetMb":0})" : "}";
    return call(bench, command, selection_args(clip, start, end, "[1]", 1) + extra);
}

// The length clip_info gives the editor's timeline; -1 when it answers none.
double editor_length(test::CommandBench& bench, const std::string& clip) {
    auto info = call(bench, "clip_info", test::path_args(clip));
    auto figures = json::parse_value(info.text);
    if (!info.ok || !figures.ok()) {
        ADD_FAILURE() << info.text;
        return -1;
    }
    return number_of(figures->find("duration"));
}

std::int64_t mtime(const std::string& path) { return platform::file_info(path).value_or(platform::FileInfo{}).modified_100ns; }

void set_age(const std::string& path, std::chrono::seconds back) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - back);
}

TEST(ClipThumbnails, MadeOnceKeptWhileFreshRemadeWhenStale) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    make_clip(clip, 2, {"Mix"});
    const std::string thumb = bench.in_clips({".thumbs", "v3", "Jogo~_a.mp4.jpg"});

    auto seen = call(bench, "clip_thumb", test::path_args(clip));
    ASSERT_TRUE(seen.ok) << seen.text;
    EXPECT_EQ(answer_path(seen), thumb);
    ASSERT_GT(platform::file_size(thumb).value_or(0), 0u);
    EXPECT_EQ(test::read_text(thumb).substr(0, 2), "\xFF\xD8");  // a JPEG

    // Fresh: answered as it is, whatever it holds.
    test::write_text(thumb, "guardada");
    EXPECT_EQ(answer_path(call(bench, "clip_thumb", test::path_args(clip))), thumb);
    EXPECT_EQ(test::read_text(thumb), "guardada");

    // Older than its clip: made again.
    set_age(thumb, 3600s);
    EXPECT_EQ(answer_path(call(bench, "clip_thumb", test::path_args(clip))), thumb);
    EXPECT_EQ(test::read_text(thumb).substr(0, 2), "\xFF\xD8");
    EXPECT_GE(mtime(thumb), mtime(clip));
}

// A run ended half-way by a kill left an empty thumbnail or preview, newer than its clip: it is made
// again, never answered as it is.
TEST(ClipThumbnails, AnEmptyThumbnailOrPreviewLeftByAKilledRunIsMadeAgain) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    make_clip(clip, 2, {"Mix", "Jogo"});
    const std::string args = test::path_args(clip);
    struct Case {
        const char* command;
        std::string args;
        std::string file;
        std::string expected;  // the answer
    };
    const std::string thumb = bench.in_clips({".thumbs", "v3", "Jogo~_a.mp4.jpg"});
    const std::string track = bench.in_clips({".tracks", "v3", "Jogo~_a.mp4.a0.m4a"});
    std::string tracks_answer = "[";
    json::append_string(tracks_answer, track);
    const Case cases[] = {
        {"clip_thumb", args, thumb, "\"" + thumb + "\""},
        {"clip_tracks", args.substr(0, args.size() - 1) + R"(,"count":1})", track, tracks_answer + "]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        platform::create_dirs(platform::path_parent(c.file));
        test::write_text(c.file, "");
        ASSERT_GE(mtime(c.file), mtime(clip));
        auto seen = call(bench, c.command, c.args);
        ASSERT_TRUE(seen.ok) << seen.text;
        EXPECT_EQ(seen.text, c.expected);
        EXPECT_GT(platform::file_size(c.file).value_or(0), 1000u);
    }
    EXPECT_EQ(test::read_text(thumb).substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(probe(track).streams, Strings{"audio:Mix"});
    // Nothing but the finished files stays in the preview folders.
    EXPECT_EQ(names_in(bench.in_clips({".thumbs", "v3"})), Strings{"Jogo~_a.mp4.jpg"});
    EXPECT_EQ(names_in(bench.in_clips({".tracks", "v3"})), Strings{"Jogo~_a.mp4.a0.m4a"});
}

// The colour of each picture ("red", "lime", "blue", "yellow"): side by side, each shrunk to one pixel,
// its red, green and blue each high or low.
Strings colours_of(const Strings& pictures) {
    const std::size_t n = pictures.size();
    Strings side_by_side = {*library_ffmpeg(), "-v", "error"};
    std::string filter;
    for (std::size_t i = 0; i < n; ++i) {
        side_by_side.insert(side_by_side.end(), {"-i", pictures[i]});
        filter += "[" + std::to_string(i) + ":v]format=rgb24,scale=1:1[p" + std::to_string(i) + "];";
    }
    for (std::size_t i = 0; i < n; ++i) filter += "[p" + std::to_string(i) + "]";
    filter += n == 1 ? "null" : "hstack=inputs=" + std::to_string(n);
    side_by_side.insert(side_by_side.end(), {"-filter_complex", filter, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    const std::string rgb = run_output(std::move(side_by_side));
    EXPECT_EQ(rgb.size(), 3 * n);
    const std::map<std::string, std::string> names = {{"100", "red"}, {"010", "lime"}, {"001", "blue"}, {"110", "yellow"}};
    Strings colours;
    for (std::size_t i = 0; i < n && 3 * i + 2 < rgb.size(); ++i) {
        std::string seen;
        for (std::size_t k = 0; k < 3; ++k) seen += static_cast<unsigned char>(rgb[3 * i + k]) > 128 ? '1' : '0';
        colours.push_back(names.contains(seen) ? names.at(seen) : seen);
    }
    colours.resize(n);
    return colours;
}

// Clips of a whole-picture colour and a tone each, of their own lengths (`clip`, `colour`, `seconds` of
// each case), all made by one FFmpeg run.
template <typename Cases>
void make_colour_clips(const Cases& cases) {
    Strings make = {*library_ffmpeg(), "-v", "error", "-y"};
    for (const auto& c : cases) {
        const std::string d = std::to_string(c.seconds);
        make.insert(make.end(), {"-f", "lavfi", "-i", "color=c=" + std::string(c.colour) + ":s=64x48:r=30:d=" + d,
                                 "-f", "lavfi", "-i", "sine=d=" + d});
    }
    std::size_t i = 0;
    for (const auto& c : cases) {
        platform::create_dirs(platform::path_parent(c.clip));
        make.insert(make.end(), {"-map", std::to_string(2 * i) + ":v", "-map", std::to_string(2 * i + 1) + ":a", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-c:a", "aac", c.clip});
        ++i;
    }
    run_output(std::move(make));
}

// Clips whose paths differ only where one has "/" and the other "_" each get a thumbnail and track
// previews of their own, asked for in either order; files that older names left, newer than the clips,
// are no one's previews.
TEST(ClipThumbnails, ClipsWhosePathsDifferByASlashAndAnUnderscoreEachHaveTheirOwn) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    struct Case {
        std::string clip;
        const char* colour;  // of the whole picture
        double seconds;      // of its one sound track
    };
    // Two game folders and the clips folder itself: once all three "Jogo_a_b.mp4".
    const Case cases[] = {
        {bench.in_clips({"Jogo_a", "b.mp4"}), "red", 1.2},
        {bench.in_clips({"Jogo", "a_b.mp4"}), "lime", 1.5},
        {bench.in_clips({"Jogo_a_b.mp4"}), "blue", 1.8},
    };
    constexpr std::size_t n = std::size(cases);
    make_colour_clips(cases);
    for (const Case& c : cases) ASSERT_TRUE(platform::is_file(c.clip)) << c.clip;
    for (const char* folder : {".thumbs", ".tracks"}) ASSERT_TRUE(platform::create_dirs(bench.in_clips({folder})));
    test::write_text(bench.in_clips({".thumbs", "Jogo_a_b.mp4.jpg"}), "antiga");
    test::write_text(bench.in_clips({".tracks", "Jogo_a_b.mp4.a0.m4a"}), "antiga");
    // Made, then kept: the second round answers the same files.
    std::vector<std::string> thumbs, tracks;
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.clip);
            const auto thumb = call(bench, "clip_thumb", test::path_args(c.clip));
            ASSERT_TRUE(thumb.ok) << thumb.text;
            thumbs.push_back(answer_path(thumb));
            const std::string args = test::path_args(c.clip);
            const auto seen = call(bench, "clip_tracks", args.substr(0, args.size() - 1) + R"(,"count":1})");
            ASSERT_TRUE(seen.ok) << seen.text;
            const auto list = json::parse_value(seen.text);
            ASSERT_TRUE(list.ok() && list->elements().size() == 1) << seen.text;
            tracks.push_back(list->elements()[0].string());
            if (round == 0) {
                EXPECT_NEAR(probe(tracks.back()).duration, c.seconds, 0.08);
            }
        }
    }
    const Strings colours = colours_of(Strings(thumbs.begin(), thumbs.begin() + n));
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(colours[i], cases[i].colour) << cases[i].clip;
    std::set<std::string> distinct(thumbs.begin(), thumbs.end());
    distinct.insert(tracks.begin(), tracks.end());
    EXPECT_EQ(distinct.size(), 2 * n);
    EXPECT_TRUE(std::equal(thumbs.begin(), thumbs.begin() + n, thumbs.begin() + n));
    EXPECT_TRUE(std::equal(tracks.begin(), tracks.begin() + n, tracks.begin() + n));
}

// Previews an earlier version left, named in its own ways: by the clip's path with its separators
// written "_", and by the preview key at the top of ".thumbs" and ".tracks". Such a name may be another
// clip's key now: "~_a.mp4" was the clip "~_a.mp4" and is the key of "a.mp4", "Jogo~_a.mp4" was
// "Jogo~/a.mp4" and is the key of "Jogo/a.mp4". Though newer than every clip, none is served: each
// clip gets a thumbnail and track preview of its own, made from it.
TEST(ClipThumbnails, PreviewsAnEarlierVersionLeftAreNoClipsPreviews) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    struct Case {
        std::string clip;
        Strings earlier;     // the names an earlier version gave its previews
        const char* colour;  // of the whole picture
        double seconds;      // of its one sound track
    };
    const Case cases[] = {
        {bench.in_clips({"a.mp4"}), {"a.mp4", "~_a.mp4"}, "red", 1.2},
        {bench.in_clips({"Jogo", "a.mp4"}), {"Jogo_a.mp4", "Jogo~_a.mp4"}, "lime", 1.5},
        {bench.in_clips({"~_a.mp4"}), {"~_a.mp4", "~_~~_a.mp4"}, "blue", 1.8},
        {bench.in_clips({"Jogo~", "a.mp4"}), {"Jogo~_a.mp4", "Jogo~~~_a.mp4"}, "yellow", 2.1},
    };
    constexpr std::size_t n = std::size(cases);
    make_colour_clips(cases);
    // Laid after the clips were written, so newer than each of them.
    for (const char* folder : {".thumbs", ".tracks"}) ASSERT_TRUE(platform::create_dirs(bench.in_clips({folder})));
    Strings earlier;
    for (const Case& c : cases) {
        for (const std::string& name : c.earlier) {
            earlier.push_back(bench.in_clips({".thumbs", name + ".jpg"}));
            earlier.push_back(bench.in_clips({".tracks", name + ".a0.m4a"}));
        }
    }
    for (const std::string& file : earlier) test::write_text(file, "antiga");

    Strings thumbs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        const auto thumb = call(bench, "clip_thumb", test::path_args(c.clip));
        ASSERT_TRUE(thumb.ok) << thumb.text;
        thumbs.push_back(answer_path(thumb));
        EXPECT_NE(test::read_text(thumbs.back()), "antiga");
        const std::string args = test::path_args(c.clip);
        const auto seen = call(bench, "clip_tracks", args.substr(0, args.size() - 1) + R"(,"count":1})");
        ASSERT_TRUE(seen.ok) << seen.text;
        const auto list = json::parse_value(seen.text);
        ASSERT_TRUE(list.ok() && list->elements().size() == 1) << seen.text;
        const std::string track = list->elements()[0].string();
        ASSERT_NE(test::read_text(track), "antiga");
        EXPECT_NEAR(probe(track).duration, c.seconds, 0.08);
    }
    const Strings colours = colours_of(thumbs);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(colours[i], cases[i].colour) << cases[i].clip;
}

TEST(ClipThumbnails, ShortClipsNamesWithPercentAndFailedRuns) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    // Shorter than the one second the picture is taken at: taken from the start instead.
    const std::string short_clip = bench.in_clips({"Jogo", "curto.mp4"});
    make_clip(short_clip, 0.4, {});
    // FFmpeg's picture writer would turn "%d" into a number without "-update 1".
    const std::string percent = bench.in_clips({"Jogo", "placar 100%d.mp4"});
    make_clip(percent, 1.5, {});
    for (const auto& [clip, thumb] : {std::pair{short_clip, "Jogo~_curto.mp4.jpg"},
                                      std::pair{percent, "Jogo~_placar 100%d.mp4.jpg"}}) {
        auto seen = call(bench, "clip_thumb", test::path_args(clip));
        ASSERT_TRUE(seen.ok) << seen.text;
        EXPECT_EQ(answer_path(seen), bench.in_clips({".thumbs", "v3", thumb}));
        EXPECT_GT(platform::file_size(answer_path(seen)).value_or(0), 0u) << thumb;
    }
    EXPECT_FALSE(platform::exists(bench.in_clips({".thumbs", "v3", "Jogo~_placar 1001.mp4.jpg"})));

    // A damaged clip: the error, and no file left behind that a later request would take as fresh.
    const std::string damaged = bench.in_clips({"Jogo", "ruim.mp4"});
    test::write_text(damaged, "isto não é vídeo");
    const std::string stale = bench.in_clips({".thumbs", "v3", "Jogo~_ruim.mp4.jpg"});
    test::write_text(stale, "meia");
    set_age(stale, 3600s);
    auto seen = call(bench, "clip_thumb", test::path_args(damaged));
    EXPECT_FALSE(seen.ok);
    EXPECT_EQ(seen.text, kThumbFailed);
    EXPECT_FALSE(platform::exists(stale));
}

// An FFmpeg that ends with code 0 and writes nothing (a clip without the stream asked, a disk that
// took nothing): no empty thumbnail or track preview is answered, nor left to be served later.
TEST(ClipThumbnails, AnFFmpegThatExitsWellAndWritesNothingGivesNoPreview) {
    test::CommandBench bench;
    test::TempDir tools;
    const std::string fake = tools.file("ffmpeg");
    test::write_text(fake, "#!/bin/sh\nexit 0\n");
    const LibraryFfmpegStandIn stand_in(fake);
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    test::place_clip(clip, 10, 1000);
    const std::string args = test::path_args(clip);
    struct Case {
        const char* command;
        std::string args;
        std::string file;
        const char* failure;
    } cases[] = {
        {"clip_thumb", args, bench.in_clips({".thumbs", "v3", "Jogo~_a.mp4.jpg"}), kThumbFailed},
        {"clip_tracks", args.substr(0, args.size() - 1) + R"(,"count":2})", bench.in_clips({".tracks", "v3", "Jogo~_a.mp4.a0.m4a"}),
         kTracksFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        for (int attempt = 0; attempt < 2; ++attempt) {  // the second would find a file left by the first
            auto seen = call(bench, c.command, c.args);
            EXPECT_FALSE(seen.ok) << seen.text;
            EXPECT_EQ(seen.text, c.failure);
            EXPECT_FALSE(platform::exists(c.file));
        }
        EXPECT_EQ(names_in(platform::path_parent(c.file)), Strings{});
    }
}

TEST(ClipTrackPreviews, CopiedPerTrackReusedAndNothingLeftOfAFailedRun) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    make_clip(clip, 1, kTitles);
    const auto preview = [&](int i) { return bench.in_clips({".tracks", "v3", "Jogo~_a.mp4.a" + std::to_string(i) + ".m4a"}); };

    auto seen = call(bench, "clip_tracks", test::path_args(clip).substr(0, test::path_args(clip).size() - 1) +
                                              R"(,"count":3})");
    ASSERT_TRUE(seen.ok) << seen.text;
    std::string expected = "[";
    for (int i = 0; i < 3; ++i) {
        if (i > 0) expected += ',';
        json::append_string(expected, preview(i));
    }
    EXPECT_EQ(seen.text, expected + "]");
    const Probe second = probe(preview(1));
    EXPECT_EQ(second.streams, (Strings{"audio:Jogo e sistema"}));

    // Track 5 does not exist: the text alone, the earlier previews kept, no file for track 5.
    const std::int64_t kept = mtime(preview(0));
    test::write_text(preview(5), "meia");
    set_age(preview(5), 3600s);
    seen = call(bench, "clip_tracks", test::path_args(clip).substr(0, test::path_args(clip).size() - 1) +
                                         R"(,"count":7})");
    EXPECT_FALSE(seen.ok);
    EXPECT_EQ(seen.text, kTracksFailed);
    EXPECT_EQ(mtime(preview(0)), kept);
    EXPECT_TRUE(platform::is_file(preview(4)));
    EXPECT_FALSE(platform::exists(preview(5)));
}

// A legal 240-byte name in a game folder makes a key of 257 bytes: the preview names are cut and
// carry a hash of the whole key, so two such clips keep previews of their own.
TEST(ClipTrackPreviews, LongClipNamesGetThumbnailsAndPreviewsOfTheirOwn) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    // 240 bytes, accents included; the two names differ only in their last character before ".mp4".
    const auto long_name = [](char last) {
        std::string name = "Counter-Strike 2_2025-03-01_20-15-03_";
        while (name.size() + 2 <= 235) name += "é";
        while (name.size() < 235) name += 'x';
        return name + last + ".mp4";
    };
    const std::string first = bench.in_clips({"Counter-Strike 2", long_name('1')});
    ASSERT_EQ(platform::path_file_name(first).size(), 240u);
    make_clip(first, 1.5, {"Mix", "Jogo"});
    const std::string second = bench.in_clips({"Counter-Strike 2", long_name('2')});
    fs::copy_file(first, second);

    Strings thumbs;
    for (const std::string& clip : {first, second}) {
        auto seen = call(bench, "clip_thumb", test::path_args(clip));
        ASSERT_TRUE(seen.ok) << seen.text;
        thumbs.push_back(answer_path(seen));
        EXPECT_LE(platform::path_file_name(thumbs.back()).size(), 255u);
        EXPECT_EQ(test::read_text(thumbs.back()).substr(0, 2), "\xFF\xD8");
        // Kept, and found again by the same name.
        EXPECT_EQ(answer_path(call(bench, "clip_thumb", test::path_args(clip))), thumbs.back());
    }
    EXPECT_NE(thumbs[0], thumbs[1]);

    std::string args = test::path_args(first);
    args.pop_back();
    auto seen = call(bench, "clip_tracks", args + R"(,"count":2})");
    ASSERT_TRUE(seen.ok) << seen.text;
    auto list = json::parse_value(seen.text);
    ASSERT_TRUE(list.ok() && list->kind() == json::Value::Kind::array) << seen.text;
    ASSERT_EQ(list->elements().size(), 2u);
    for (const auto& preview : list->elements()) {
        EXPECT_LE(platform::path_file_name(preview.string()).size(), 255u);
        EXPECT_EQ(probe(preview.string()).streams.size(), 1u);
    }
}

TEST(ClipInformation, RealClipFiguresAndTitles) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string clip = bench.in_clips({"Jogo", "a, b.mkv"});
    make_clip(clip, 2, kTitles);
    auto seen = call(bench, "clip_info", test::path_args(clip));
    ASSERT_TRUE(seen.ok) << seen.text;
    auto v = json::parse_value(seen.text);
    ASSERT_TRUE(v.ok()) << seen.text;
    EXPECT_NEAR(number_of(v->find("duration")), 2.0, 0.1);
    EXPECT_EQ(number_of(v->find("width")), 160);
    EXPECT_EQ(number_of(v->find("height")), 120);
    EXPECT_EQ(number_of(v->find("fps")), 30);
    EXPECT_EQ(number_of(v->find("bytes")), static_cast<double>(*platform::file_size(clip)));
    EXPECT_EQ(number_of(v->find("created")), static_cast<double>(mtime(clip) / 10'000'000));
    Strings titles;
    for (const auto& t : v->find("audio_tracks")->elements()) titles.push_back(t.string());
    EXPECT_EQ(titles, kTitles);
}

// A probe whose FFmpeg the program's end stops under it read nothing: the editor is told so, never
// given a clip of no length.
TEST(ClipInformation, AProbeEndedWithTheProgramIsAnError) {
    test::CommandBench bench;
    test::TempDir tools;
    const std::string fake = tools.file("ffmpeg");
    test::write_text(fake, "#!/bin/sh\nexec sleep 30\n");
    const LibraryFfmpegStandIn stand_in(fake);
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    test::place_clip(clip, 10, 1000);
    auto seen = std::make_shared<test::CommandAnswerSeen>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(bench.start("clip_info", test::path_args(clip), seen, done));
    // The program ends its library runs, whenever this one has started.
    ASSERT_TRUE(test::wait_until([&] {
        end_library_runs();
        return done->load();
    }, 25s));
    EXPECT_FALSE(seen->ok) << seen->text;
    EXPECT_EQ(seen->text, kClipInfoFailed);
}

// A track preview whose copy the program's end stops is not encoded after it: no FFmpeg starts once
// the end has ended the library's runs, and nothing is left in ".tracks".
TEST(ClipTrackPreviews, ACopyEndedWithTheProgramIsNotEncodedAfterIt) {
    test::CommandBench bench;
    test::TempDir tools;
    const std::string fake = tools.file("ffmpeg");
    const std::string copying = tools.file("copying");
    const std::string encoded = tools.file("encoded");
    // The copy lasts until it is ended; an encode leaves its mark and a file.
    test::write_text(fake, "#!/bin/sh\ncase \"$*\" in\n*'-c copy'*) : > '" + copying + "'; exec sleep 30 ;;\n*'-c aac'*) : > '" +
                               encoded + "'; for last; do :; done; echo x > \"$last\" ;;\nesac\n");
    const LibraryFfmpegStandIn stand_in(fake);
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    test::place_clip(clip, 10, 1000);
    std::string args = test::path_args(clip);
    args.pop_back();
    auto seen = std::make_shared<test::CommandAnswerSeen>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(bench.start("clip_tracks", args + R"(,"count":1})", seen, done));
    ASSERT_TRUE(test::wait_until([&] { return platform::exists(copying); }, 25s));
    end_library_runs();
    ASSERT_TRUE(test::wait_until([&] { return done->load(); }, 25s));
    EXPECT_FALSE(seen->ok) << seen->text;
    EXPECT_EQ(seen->text, kTracksFailed);
    EXPECT_FALSE(platform::exists(encoded)) << "an FFmpeg run started after the end";
    EXPECT_EQ(names_in(bench.in_clips({".tracks", "v3"})), Strings{});
}

TEST(ClipTrimRuns, CopyAndMixOfAFiveTrackClipCheckedWithFfprobe) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    make_clip(clip, 4, kTitles);

    // Unchanged volumes: every stream copied, titles with them.
    auto seen = call(bench, "clip_trim", selection_args(clip, 1, 3, "[1,1,1,1,1]", 5) + "}");
    ASSERT_TRUE(seen.ok) << seen.text;
    const std::string copy = bench.in_clips({"Jogo", "a_corte.mp4"});
    EXPECT_EQ(answer_path(seen), copy);
    Probe p = probe(copy);
    EXPECT_EQ(p.streams, (Strings{"video", "audio:Mix", "audio:Jogo e sistema", "audio:Chat", "audio:Mídia",
                                  "audio:Microfone"}));
    EXPECT_NEAR(p.duration, 2.0, 0.15);

    // Changed volumes: the mix rebuilt from the four sources, each source kept as its own track.
    seen = call(bench, "clip_trim", selection_args(clip, 0.5, 2, "[1,0.5,1,0,1.5]", 5) +
                                       R"(,"titles":["Mix","Jogo e sistema","Chat","Mídia","Microfone"]})");
    ASSERT_TRUE(seen.ok) << seen.text;
    const std::string mixed = bench.in_clips({"Jogo", "a_corte (2).mp4"});
    EXPECT_EQ(answer_path(seen), mixed);
    p = probe(mixed);
    EXPECT_EQ(p.streams, (Strings{"video", "audio:Mix", "audio:Jogo e sistema", "audio:Chat", "audio:Mídia",
                                  "audio:Microfone"}));
    EXPECT_NEAR(p.duration, 1.5, 0.6);  // the copied video starts at the key frame before 0.5 s
    std::string copy_json, mixed_json;
    json::append_string(copy_json, copy);
    json::append_string(mixed_json, mixed);
    EXPECT_EQ(bench.events(), (Strings{"clip-saved " + copy_json, "clip-saved " + mixed_json}));

    // More tracks than the clip has: the error and no part file left.
    seen = call(bench, "clip_trim", selection_args(clip, 0, 2, "[1,0.5]", 7) + "}");
    EXPECT_EQ(seen.text, kTrimFailed);
    EXPECT_FALSE(platform::exists(bench.in_clips({"Jogo", "a_corte (3).mp4.part"})));
    EXPECT_FALSE(platform::exists(bench.in_clips({"Jogo", "a_corte (3).mp4"})));
}

TEST(ClipTrimRuns, TwoTrimsOfOneClipStartedTogetherEachAnswerAWholeFileOfTheirOwn) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    make_clip(clip, 4, kTitles);
    // A mix and a copy, as the editor's quick clicks send them.
    const std::string args[] = {selection_args(clip, 0.5, 3, "[1,0.5,1,1,1]", 5) + "}",
                                selection_args(clip, 1, 3, "[1,1,1,1,1]", 5) + "}"};
    std::vector<std::shared_ptr<test::CommandAnswerSeen>> seen;
    std::vector<std::shared_ptr<std::atomic<bool>>> done;
    for (const std::string& a : args) {
        seen.push_back(std::make_shared<test::CommandAnswerSeen>());
        done.push_back(std::make_shared<std::atomic<bool>>(false));
        ASSERT_TRUE(bench.start("clip_trim", a, seen.back(), done.back()));
    }
    ASSERT_TRUE(test::wait_until([&] { return done[0]->load() && done[1]->load(); }, 120s));
    Strings answered;
    for (const auto& s : seen) {
        ASSERT_TRUE(s->ok) << s->text;
        answered.push_back(answer_path(*s));
        const Probe p = probe(answered.back());
        EXPECT_EQ(p.streams.size(), 6u) << answered.back();
        EXPECT_GT(p.duration, 1.5) << answered.back();
    }
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (Strings{bench.in_clips({"Jogo", "a_corte (2).mp4"}), bench.in_clips({"Jogo", "a_corte.mp4"})}));
    // No temporary file is left behind.
    EXPECT_EQ(names_in(bench.in_clips({"Jogo"})), (Strings{"a.mp4", "a_corte (2).mp4", "a_corte.mp4"}));
    EXPECT_EQ(bench.events().size(), 2u);
}

// A stand-in FFmpeg that notes each trim's output and finishes none before two have started: the
// two trims certainly run at once, and must write two temporary files.
TEST(ClipTrimRuns, TwoTrimsRunningAtOnceWriteTwoTemporaryFiles) {
    test::CommandBench bench;
    test::TempDir tools;
    const std::string runs = tools.file("runs");
    const std::string fake = tools.file("ffmpeg");
    // The clip holds 10 s, a cut the 2 s asked; the packet list tells where each one's packets begin and end.
    test::write_text(fake, "#!/bin/sh\n"
                           "case \" $* \" in *_corte*) d=2;; *) d=10;; esac\n"
                           "case \" $* \" in *' -y '*) ;;\n"
                           "*framecrc*) printf '#tb 0: 1/1000\\n0, 0, 0, 33, 10, 0x0\\n0, %d, %d, 33, 10, 0x0\\n' $((d * 1000 - 33)) $((d * 1000 - 33)); exit 0;;\n"
                           "*) printf '  Duration: 00:00:%05.2f, start: 0.000000, bitrate: 1000 kb/s\\n' $d >&2;\n"
                           "  echo '  Stream #0:0: Video: h264, yuv420p, 160x120, 30 fps' >&2; exit 1;; esac\n"
                           "for a; do out=$a; done\n"
                           "echo \"$out\" >> '" + runs + "'\n"
                           "n=0; while [ $(wc -l < '" + runs + "') -lt 2 ]; do\n"
                           "  n=$((n + 1)); [ $n -gt 1200 ] && exit 3; sleep 0.05; done\n"
                           "printf corte > \"$out\"\n");
    const LibraryFfmpegStandIn stand_in(fake);
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    test::place_clip(clip, 10, 1000);

    std::vector<std::shared_ptr<test::CommandAnswerSeen>> seen;
    std::vector<std::shared_ptr<std::atomic<bool>>> done;
    for (int i = 0; i < 2; ++i) {
        seen.push_back(std::make_shared<test::CommandAnswerSeen>());
        done.push_back(std::make_shared<std::atomic<bool>>(false));
        ASSERT_TRUE(bench.start("clip_trim", selection_args(clip, 0, 2, "[]", 0) + "}", seen.back(), done.back()));
    }
    ASSERT_TRUE(test::wait_until([&] { return done[0]->load() && done[1]->load(); }, 120s));
    Strings temps;
    for (std::string text = test::read_text(runs); !text.empty();) {
        const auto nl = text.find('\n');
        temps.push_back(text.substr(0, nl));
        text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
    }
    ASSERT_EQ(temps.size(), 2u);
    EXPECT_NE(temps[0], temps[1]);
    Strings answered;
    for (const auto& s : seen) {
        ASSERT_TRUE(s->ok) << s->text;
        answered.push_back(answer_path(*s));
        EXPECT_EQ(test::read_text(answered.back()), "corte");
    }
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (Strings{bench.in_clips({"Jogo", "a_corte (2).mp4"}), bench.in_clips({"Jogo", "a_corte.mp4"})}));
    EXPECT_EQ(names_in(bench.in_clips({"Jogo"})), (Strings{"a.mp4", "a_corte (2).mp4", "a_corte.mp4"}));
}

// The longest names the listing shows: a clip named with 250 bytes is listed, trimmed and shared,
// the new files named within one folder entry.
TEST(ClipTrimRuns, AClipNamedWithTwoHundredFiftyBytesIsTrimmedAndShared) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    std::string name = "Counter-Strike 2_2025-03-01_20-15-03_";
    while (name.size() + 2 <= 246) name += "\xC3\xA9";
    while (name.size() < 246) name += 'x';
    name += ".mp4";
    ASSERT_EQ(name.size(), 250u);
    const std::string clip = bench.in_clips({"Counter-Strike 2", name});
    make_clip(clip, 2, {"Mix", "Jogo"});
    ASSERT_EQ(collect_clips(bench.clips_dir()).size(), 1u);

    for (int round = 0; round < 2; ++round) {
        auto seen = call(bench, "clip_trim", selection_args(clip, 0, 1.5, "[1,0.5]", 2) + "}");
        ASSERT_TRUE(seen.ok) << seen.text;
        const std::string cut = answer_path(seen);
        EXPECT_EQ(platform::path_parent(cut), platform::path_parent(clip));
        EXPECT_LE(platform::path_file_name(cut).size(), 255u);
        EXPECT_TRUE(platform::path_file_name(cut).ends_with(round == 0 ? "_corte.mp4" : "_corte (2).mp4")) << cut;
        EXPECT_EQ(probe(cut).streams.size(), 3u);
    }
    for (const char* target : {"0", "10"}) {
        auto seen = call(bench, "clip_share", selection_args(clip, 0, 1.5, "[1,0.5]", 2) + R"(,"targetMb":)" + target + "}");
        ASSERT_TRUE(seen.ok) << seen.text;
        const std::string shared = answer_path(seen);
        EXPECT_LE(platform::path_file_name(shared).size(), 255u);
        EXPECT_EQ(probe(shared).streams.size(), 2u);
    }
    EXPECT_EQ(names_in(bench.in_clips({"Counter-Strike 2"})).size(), 3u) << "no temporary file left";
    EXPECT_EQ(names_in(bench.in_clips({".share"})).size(), 2u);
}

TEST(ClipTrimRuns, SelectionsOutsideTheClipAreRefusedWithTheirTexts) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    make_clip(clip, 2, {"Mix", "Jogo"});
    struct Case {
        const char* command;
        double start, end;
        const char* answer;
        const char* target = "";  // for a share
    };
    const Case refused[] = {
        {"clip_trim", 2.5, 6, kSelectionOutside},
        {"clip_trim", 30, 31, kSelectionOutside},
        {"clip_trim", 0, 1e308, kSelectionOutside},
        {"clip_trim", 1, 6, kSelectionOutside},
        {"clip_trim", -1, 1, kSelectionOutside},
        {"clip_share", 2.5, 6, kSelectionOutside, "10"},
        {"clip_share", 0, 1e308, kSelectionOutside, "0"},
        {"clip_share", -1, 1, kSelectionOutside, "10"},
        {"clip_share", 1, 1, kSelectionTooShort, "0"},
    };
    for (const Case& c : refused) {
        const std::string extra = *c.target ? std::string(R"(,"targetMb":)") + c.target + "}" : "}";
        auto seen = call(bench, c.command, selection_args(clip, c.start, c.end, "[1,0.5]", 2) + extra);
        EXPECT_FALSE(seen.ok) << c.command << " " << c.start << " " << c.end;
        EXPECT_EQ(seen.text, c.answer) << c.command << " " << c.start << " " << c.end;
    }
    EXPECT_EQ(names_in(bench.in_clips({"Jogo"})), Strings{"a.mp4"});
    EXPECT_TRUE(bench.events().empty());

    // A selection that runs a little past the end still takes what the clip has.
    auto seen = call(bench, "clip_trim", selection_args(clip, 1, 2.8, "[1,0.5]", 2) + "}");
    ASSERT_TRUE(seen.ok) << seen.text;
    EXPECT_NEAR(probe(answer_path(seen)).duration, 1.0, 0.3);
}

// A Matroska clip cut off before its end, as a killed FFmpeg leaves one: FFmpeg reads no length from it.
// Its length comes from its last packets, its cuts and shares are whole files, a selection past that
// end is refused; one with no picture to measure is refused with the text that says so.
TEST(ClipTrimRuns, AClipWithoutARecordedLengthIsMeasuredByItsPackets) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string whole = run_output({*library_ffmpeg(), "-v", "error", "-f", "lavfi", "-i",
                                          "testsrc2=s=160x120:r=30:d=6", "-f", "lavfi", "-i", "sine=d=6", "-c:v",
                                          "libx264", "-preset", "ultrafast", "-g", "30", "-c:a", "aac", "-f",
                                          "matroska", "pipe:1"});
    ASSERT_GT(whole.size(), 10'000u);
    const std::string clip = bench.in_clips({"Jogo", "cortado.mkv"});
    const std::string header_only = bench.in_clips({"Jogo", "so_cabecalho.mkv"});
    platform::create_dirs(platform::path_parent(clip));
    test::write_text(clip, whole.substr(0, whole.size() * 3 / 4));  // about 4.4 s of picture
    test::write_text(header_only, whole.substr(0, 1200));
    const std::string printed = [&] {
        platform::ProcessOptions o;
        o.argv = {*library_ffmpeg(), "-hide_banner", "-i", clip};
        o.stdout_pipe = true;
        o.stderr_to_stdout = true;
        auto p = platform::start_process(o);
        std::string out = p ? p->read_stdout_all() : std::string();
        if (p) p->wait_for(60s);
        return out;
    }();
    ASSERT_NE(printed.find("Duration: N/A"), std::string::npos) << printed;
    // The editor gets the length the cuts go by, not "no length".
    auto info = call(bench, "clip_info", test::path_args(clip));
    ASSERT_TRUE(info.ok) << info.text;
    auto figures = json::parse_value(info.text);
    ASSERT_TRUE(figures.ok()) << info.text;
    EXPECT_NEAR(number_of(figures->find("duration")), 4.5, 0.5) << info.text;
    EXPECT_EQ(number_of(figures->find("width")), 160);

    struct Case {
        const char* command;
        std::string clip;
        double start, end;
        const char* refusal;  // nothing for a whole output holding the picture of the selection
    };
    const Case cases[] = {
        {"clip_trim", clip, 1, 3, nullptr},
        {"clip_share", clip, 0, 4, nullptr},
        {"clip_trim", clip, 5.6, 6.4, kSelectionOutside},
        {"clip_share", clip, 1, 5.8, kSelectionOutside},
        {"clip_trim", header_only, 0, 1, kLengthUnknown},
        {"clip_share", header_only, 0, 1, kLengthUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.clip + " " + std::to_string(c.start) + ".." + std::to_string(c.end));
        auto seen = cut(bench, c.command, c.clip, c.start, c.end);
        if (c.refusal) {
            EXPECT_FALSE(seen.ok);
            EXPECT_EQ(seen.text, c.refusal);
            continue;
        }
        ASSERT_TRUE(seen.ok) << seen.text;
        const Probe made = probe(answer_path(seen));
        ASSERT_EQ(made.streams.size(), 2u);
        EXPECT_EQ(made.streams[0], "video");
        EXPECT_TRUE(made.streams[1].starts_with("audio"));
        expect_picture_of_selection(picture_packets(c.clip), c.start, c.end, answer_path(seen));
        EXPECT_GT(platform::file_size(answer_path(seen)).value_or(0), 10'000u);
    }
}

// Clips whose header was written whole and whose data was then cut off (a full disk, a killed
// copy): the header claims 30 s, the packets hold about 16.5. The editor is given what they hold,
// a selection past it is refused, and a selection inside it is cut there and nowhere else: FFmpeg
// cannot seek in such a file (its index went with the end) and would take another stretch.
TEST(ClipTrimRuns, AClipHoldingLessThanItsHeaderSaysIsCutByWhatItHolds) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    test::TempDir scratch;
    Strings clips;
    for (const char* ext : {"mkv", "mp4"}) {
        const std::string whole = scratch.file(std::string("inteiro.") + ext);
        run_output({*library_ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=30", "-f",
                    "lavfi", "-i", "sine=d=30", "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-c:a", "aac",
                    "-movflags", "+faststart", whole});
        const std::string bytes = test::read_text(whole);
        ASSERT_GT(bytes.size(), 100'000u);
        clips.push_back(bench.in_clips({"Jogo", std::string("cortado.") + ext}));
        platform::create_dirs(platform::path_parent(clips.back()));
        test::write_text(clips.back(), bytes.substr(0, bytes.size() * 55 / 100));
    }
    for (const std::string& clip : clips) {
        SCOPED_TRACE(clip);
        auto info = call(bench, "clip_info", test::path_args(clip));
        ASSERT_TRUE(info.ok) << info.text;
        auto figures = json::parse_value(info.text);
        ASSERT_TRUE(figures.ok());
        const double held = number_of(figures->find("duration"));
        EXPECT_GT(held, 14.0) << info.text;
        EXPECT_LT(held, 18.5) << info.text;

        struct Case {
            const char* command;
            double start, end;
            const char* refusal;  // nothing for an output holding the picture of the selection
        } cases[] = {
            {"clip_trim", 20, 25, kSelectionOutside},
            {"clip_share", 20, 25, kSelectionOutside},
            {"clip_trim", 1, 3, nullptr},
            {"clip_trim", 5, 10, nullptr},
            {"clip_share", 5, 10, nullptr},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.start) + ".." + std::to_string(c.end));
            auto seen = cut(bench, c.command, clip, c.start, c.end);
            if (c.refusal) {
                EXPECT_FALSE(seen.ok);
                EXPECT_EQ(seen.text, c.refusal);
                continue;
            }
            ASSERT_TRUE(seen.ok) << seen.text;
            expect_picture_of_selection(picture_packets(clip), c.start, c.end, answer_path(seen));
        }
    }
}

// Every kind of clip the library meets, cut (and shared at original quality) from its start, between
// two key frames, up to its end and in its middle: each cut is a whole file whose picture spans the
// selection, with no more before it than the lead back to the key frame where a copied cut begins.
// The clips: a whole Matroska file with a key frame every 10 s, copies of an MPEG-TS recording that
// keep its times (starting at 1.4 s), a Matroska file written to a pipe and cut off (no length, no
// index), one whose header claims 30 s and holds about 16.5, and the program's own clips.
TEST(ClipTrimRuns, EveryCutOfEveryKindOfClipHoldsThePictureOfItsSelection) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    test::TempDir scratch;
    const auto in_clips = [&](const std::string& name) {
        const std::string path = bench.in_clips({"Jogo", name});
        platform::create_dirs(platform::path_parent(path));
        return path;
    };
    const std::string sparse = in_clips("chave_10s.mkv");
    make_noisy(30, 300, {"-f", "matroska", sparse});
    const std::string ts = scratch.file("gravado.ts");
    make_noisy(24, 60, {"-f", "mpegts", ts});
    const std::string late_mp4 = in_clips("de_ts.mp4"), late_mkv = in_clips("de_ts.mkv");
    run_output({*library_ffmpeg(), "-v", "error", "-y", "-copyts", "-i", ts, "-c", "copy", late_mp4});
    run_output({*library_ffmpeg(), "-v", "error", "-y", "-copyts", "-i", ts, "-c", "copy", late_mkv});
    const std::string piped = in_clips("por_pipe.mkv");
    {
        // Written to a pipe: no length and no index, and then cut off.
        const std::string bytes = make_noisy(16, 150, {"-f", "matroska", "pipe:1"});
        ASSERT_GT(bytes.size(), 100'000u);
        test::write_text(piped, bytes.substr(0, bytes.size() * 3 / 4));
    }
    const std::string claims = in_clips("cabecalho_30s.mkv");
    {
        const std::string whole = scratch.file("inteiro.mkv");
        make_noisy(30, 120, {"-f", "matroska", whole});
        const std::string bytes = test::read_text(whole);
        test::write_text(claims, bytes.substr(0, bytes.size() * 55 / 100));
    }
    // The program's own clips: a recorded video segment (a key frame every 2 s) and its sound.
    const std::string video_ts = scratch.file("video.ts"), audio_ts = scratch.file("audio.ts");
    make_noisy(10, 60, {"-map", "0:v", "-f", "mpegts", video_ts});
    make_noisy(10, 60, {"-map", "1:a", "-f", "mpegts", audio_ts});
    Strings own;
    for (const char* container : {"mp4", "mkv"}) {
        own.push_back(in_clips(std::string("Jogo_2025-03-01_20-15-03.") + container));
        ASSERT_TRUE(mux_clip(*library_ffmpeg(), container, video_ts, AudioInput{audio_ts, 0}, {"Mix"}, own.back(),
                             scratch.path())
                        .ok());
    }

    constexpr double kEnd = -1;  // the clip's end as clip_info gives it
    struct Row {
        double start, end;
        bool share = false;  // shared at original quality too
    };
    struct Clip {
        std::string path;
        bool whole;  // sought into; the others are read through
        std::vector<Row> rows;
    };
    const Clip clips[] = {
        {sparse, true, {{0, 4}, {13.7, 15.2}, {5, 12}, {13.7, 21.1, true}, {25, kEnd}}},
        {late_mp4, true, {{0, 4}, {5.3, 6.8, true}, {13.7, 21.1}, {20, kEnd}}},
        {late_mkv, true, {{5.3, 6.8}, {20, kEnd, true}}},
        {piped, false, {{0, 4}, {6.2, 7.7}, {5, 10, true}, {8, kEnd}}},
        {claims, false, {{0, 4}, {1, 3, true}, {5.3, 6.8}, {13, kEnd}}},
        {own[0], true, {{0, 4}, {4.3, 5.8}, {3.7, 7.1, true}, {7, kEnd}}},
        {own[1], true, {{0, 4}, {4.3, 5.8, true}, {3.7, 7.1}, {7, kEnd}}},
    };
    for (const Clip& clip : clips) {
        SCOPED_TRACE(clip.path);
        const PicturePackets source = picture_packets(clip.path);
        // A whole clip, one whose time begins late included, is taken at its word and sought into.
        const auto extent = clip_extent(clip.path, probe_clip(clip.path));
        ASSERT_TRUE(extent.ok()) << extent.error();
        EXPECT_EQ(extent->seekable, clip.whole);
        const double length = editor_length(bench, clip.path);
        // The editor's timeline is the stretch the cuts address: from where the file's time begins.
        EXPECT_NEAR(length, source.end, 0.3);

        for (const Row& r : clip.rows) {
            const double end = r.end == kEnd ? length : r.end;
            for (const std::string command : {"clip_trim", "clip_share"}) {
                if (command == "clip_share" && !r.share) continue;
                SCOPED_TRACE(command + " " + std::to_string(r.start) + ".." + std::to_string(end));
                auto seen = cut(bench, command, clip.path, r.start, end);
                if (!seen.ok) {
                    ADD_FAILURE() << seen.text;
                    continue;
                }
                expect_picture_of_selection(source, r.start, end, answer_path(seen));
            }
        }
        // Past the clip's real end: refused, nothing written.
        auto seen = call(bench, "clip_trim", selection_args(clip.path, source.end + 2, source.end + 5, "[1]", 1) + "}");
        EXPECT_FALSE(seen.ok);
        EXPECT_EQ(seen.text, kSelectionOutside);
    }
}

// Clips whose sound outlasts their picture, as other programs write them: 6 s of picture and 0.5 or
// 4 s more of sound, in MP4 and in Matroska. The editor's timeline runs to the end of the sound, and
// every selection it offers is cut and shared: the whole clip, its last seconds, and sound alone
// past the picture, which is as long as its selection from the key frame where its copy begins.
TEST(ClipTrimRuns, EverySelectionOfAClipWhoseSoundOutlastsItsPictureIsTaken) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    constexpr double kEnd = -1;  // the clip's end as clip_info gives it
    struct Row {
        double start, end;
    };
    struct Clip {
        std::string name;
        double sound;
        std::vector<Row> rows;
    } clips[] = {
        {"meio.mp4", 6.5, {{0, kEnd}, {1.5, kEnd}}},
        {"meio.mkv", 6.5, {{0, kEnd}}},
        {"quatro.mp4", 10, {{5, kEnd}, {7, kEnd}}},
        {"quatro.mkv", 10, {{7, kEnd}}},
    };
    for (const Clip& c : clips) {
        const std::string clip = bench.in_clips({"Jogo", c.name});
        SCOPED_TRACE(clip);
        platform::create_dirs(platform::path_parent(clip));
        run_output({*library_ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=6", "-f",
                    "lavfi", "-i", "sine=d=" + std::to_string(c.sound), "-c:v", "libx264", "-preset", "ultrafast", "-g",
                    "30", "-c:a", "aac", clip});
        const PicturePackets source = picture_packets(clip);
        ASSERT_NEAR(source.end, 6, 0.05);
        const double length = editor_length(bench, clip);
        EXPECT_NEAR(length, c.sound, 0.1);
        for (const Row& r : c.rows) {
            const double end = r.end == kEnd ? length : r.end;
            for (const std::string command : {"clip_trim", "clip_share"}) {
                SCOPED_TRACE(command + " " + std::to_string(r.start) + ".." + std::to_string(end));
                auto seen = cut(bench, command, clip, r.start, end);
                ASSERT_TRUE(seen.ok) << seen.text;
                if (r.start < source.end) {
                    expect_picture_of_selection(source, r.start, end, answer_path(seen));
                    continue;
                }
                // Sound alone: the selection's, and at most what lies after the key frame before it.
                const double key = *std::prev(std::upper_bound(source.key_frames.begin(), source.key_frames.end(), r.start));
                const double held = probe(answer_path(seen)).duration;
                EXPECT_GE(held, end - r.start - 0.2);
                EXPECT_LE(held, end - key + 0.25);
            }
        }
    }
}

// Where each stream of a file ends as ffprobe reads its packets: its kind ("video", "audio",
// "subtitle") and its end, in stream order; -1 for a stream without a packet.
std::vector<std::pair<std::string, double>> stream_ends(const std::string& file) {
    std::vector<std::pair<std::string, double>> streams;
    std::istringstream kinds(run_output({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of",
                                         "csv=p=0", file}));
    for (std::string line; std::getline(kinds, line);) {
        if (!line.empty()) streams.emplace_back(line, -1);
    }
    std::istringstream lines(run_output({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                         "packet=stream_index,pts_time,duration_time", "-of", "csv=p=0", file}));
    for (std::string line; std::getline(lines, line);) {
        unsigned index = 0;
        double pts = 0, duration = 0;
        if (std::sscanf(line.c_str(), "%u,%lf,%lf", &index, &pts, &duration) != 3 || index >= streams.size()) continue;
        streams[index].second = std::max(streams[index].second, pts + duration);
    }
    return streams;
}

// Matroska files other programs write, 20 s of picture, one of whose streams ends seconds before the
// others: a second sound track that stops at 15 s (a voice chat that ended), a subtitle whose last cue
// ends at 5 s, the only sound ending at 16 s. Cuts to the end from the start and from 3 s, and the
// export at original quality, are taken: the picture spans the selection, and the sound ends where the
// sound it was made from ends in the clip, no earlier and no later.
TEST(ClipTrimRuns, AMatroskaClipOneOfWhoseStreamsEndsEarlyIsCutAndSharedToItsEnd) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    test::TempDir tools;
    const std::string cues = tools.file("legenda.srt");
    test::write_text(cues, "1\n00:00:00,000 --> 00:00:05,000\nGG\n");
    struct Clip {
        const char* name;
        Strings inputs;        // after the picture's, each mapped
        std::uint64_t tracks;  // of sound
        const char* volumes;
    } clips[] = {
        {"voz.mkv", {"-f", "lavfi", "-i", "sine=f=440:d=20", "-f", "lavfi", "-i", "sine=f=660:d=15"}, 2, "[1,1]"},
        {"legenda.mkv", {"-f", "lavfi", "-i", "sine=d=20", "-i", cues}, 1, "[1]"},
        {"som.mkv", {"-f", "lavfi", "-i", "sine=d=16"}, 1, "[1]"},
    };
    for (const Clip& c : clips) {
        const std::string clip = bench.in_clips({"Jogo", c.name});
        SCOPED_TRACE(clip);
        platform::create_dirs(platform::path_parent(clip));
        Strings make = {*library_ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=20"};
        make.insert(make.end(), c.inputs.begin(), c.inputs.end());
        for (int i = 0; i <= static_cast<int>(std::count(c.inputs.begin(), c.inputs.end(), "-i")); ++i) {
            make.insert(make.end(), {"-map", std::to_string(i)});
        }
        make.insert(make.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-c:a", "aac", "-c:s", "srt", clip});
        run_output(std::move(make));
        const PicturePackets source = picture_packets(clip);
        const auto source_ends = stream_ends(clip);
        // Where each sound track of the clip ends against its picture's end.
        std::vector<double> sound_before_end;
        for (const auto& [kind, end] : source_ends) {
            if (kind == "audio") sound_before_end.push_back(source.end - end);
        }
        ASSERT_EQ(sound_before_end.size(), c.tracks);
        const double length = editor_length(bench, clip);
        EXPECT_NEAR(length, 20, 0.1);
        const std::pair<std::string, double> rows[] = {{"clip_trim", 0}, {"clip_trim", 3}, {"clip_share", 0}};
        for (const auto& [command, start] : rows) {
            SCOPED_TRACE(command + " from " + std::to_string(start));
            const std::string extra = command == "clip_share" ? R"(,"targetMb":0})" : "}";
            auto seen = call(bench, command, selection_args(clip, start, length, c.volumes, c.tracks) + extra);
            if (!seen.ok) {
                ADD_FAILURE() << seen.text;
                continue;
            }
            const std::string made = answer_path(seen);
            expect_picture_of_selection(source, start, length, made);
            // A cut copies every sound track; an export mixes the clip's sources (tracks 1 on when it
            // has more than one) into its one track, which ends with the longest of them.
            const auto made_ends = stream_ends(made);
            std::vector<double> sound;
            double picture_end = 0;
            for (const auto& [kind, end] : made_ends) {
                if (kind == "audio") sound.push_back(end);
                if (kind == "video") picture_end = end;
            }
            const std::vector<double> expected =
                command == "clip_trim" ? sound_before_end
                                       : std::vector<double>{sound_before_end[c.tracks > 1 ? 1 : 0]};
            ASSERT_EQ(sound.size(), expected.size());
            for (std::size_t k = 0; k < sound.size(); ++k) {
                EXPECT_NEAR(picture_end - sound[k], expected[k], 0.1) << "sound track " << k;
            }
        }
    }
}

// Copies whose seek would land elsewhere: a variable-frame-rate MP4 cut from inside a gap between
// its pictures (at 5.3 s, where the picture of 4.97 s stays on screen until 5.7 s), whose first shown
// picture would be put at the start, ahead of its sound; a Matroska file with reordered pictures and
// key frames 5.5 and 7 s apart, cut on and just after its key frames, where FFmpeg seeks a little early
// and would begin a key frame before; and an MP4 cut within the first picture of a key frame that
// stands between two milliseconds (31/30 s), which a seek to the millisecond below would miss. Each
// copy begins at the key frame at or before its start, with its picture and its sound in step, and an
// export shows first the picture on screen at the start.
TEST(ClipTrimRuns, CopiesOfGappedOrReorderedPicturesBeginWhereTheyBelong) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string gapped = bench.in_clips({"Jogo", "lacuna.mp4"});
    const std::string reordered = bench.in_clips({"Jogo", "quadros_b.mkv"});
    platform::create_dirs(platform::path_parent(gapped));
    run_output({*library_ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=12", "-f",
                "lavfi", "-i", "sine=d=12", "-vf", "select='not(between(t,5,5.7))'", "-fps_mode", "vfr", "-c:v",
                "libx264", "-preset", "ultrafast", "-g", "30", "-c:a", "aac", gapped});
    run_output({*library_ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=16", "-f",
                "lavfi", "-i", "sine=d=16", "-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "1000",
                "-sc_threshold", "0", "-force_key_frames", "0,7,12.5", "-c:a", "aac", reordered});
    const std::string between = bench.in_clips({"Jogo", "chave_fracionada.mp4"});
    run_output({*library_ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=6", "-f",
                "lavfi", "-i", "sine=d=6", "-c:v", "libx264", "-preset", "ultrafast", "-g", "31", "-c:a", "aac", between});
    const PicturePackets reordered_source = picture_packets(reordered);
    ASSERT_EQ(reordered_source.key_frames.size(), 3u);
    const double on_key = reordered_source.key_frames[1];  // 7 s, shown a little later for the reordering
    struct Case {
        std::string clip;
        const char* command;
        double start, end;
    } cases[] = {
        {gapped, "clip_trim", 5.3, 10},
        {gapped, "clip_share", 5.3, 10},
        {reordered, "clip_trim", on_key, on_key + 3},
        {reordered, "clip_trim", reordered_source.key_frames[2] + 0.1, 15},
        {reordered, "clip_share", on_key, on_key + 3},
        {between, "clip_trim", 1.04, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip + " " + c.command + " " + std::to_string(c.start) + ".." + std::to_string(c.end));
        const bool share = std::string(c.command) == "clip_share";
        auto seen = cut(bench, c.command, c.clip, c.start, c.end);
        ASSERT_TRUE(seen.ok) << seen.text;
        const std::string made = answer_path(seen);
        expect_picture_of_selection(picture_packets(c.clip), c.start, c.end, made);
        const auto source = packets_of(c.clip);
        if (share) {
            expect_shown_first_at_start(source, c.start, made);
            continue;
        }
        const auto made_packets = packets_of(made);
        const Packet* first = first_held(made_packets);
        const Packet* key = key_frame_at(source, c.start);
        ASSERT_TRUE(first && key);
        EXPECT_EQ(first->hash, key->hash) << "the copy does not begin at the key frame of " << key->pts;
        const auto offsets = copy_offsets(source, made_packets);
        ASSERT_EQ(offsets.size(), 2u);
        EXPECT_NEAR(offsets.at(0), offsets.at(1), 0.05) << "picture and sound out of step";
    }
}

// Files other programs write: sound alone in MP4 and in Matroska, an MP4 with a timecode track, and
// Matroska files whose sound is PCM or FLAC (which MP4 does not carry as it is). Every track gets a
// preview holding the whole of its sound, and every cut and export the editor offers is taken and
// holds its selection: the picture where the clip has one, and the sound.
TEST(ClipTrimRuns, FilesOtherProgramsWriteArePreviewedCutAndShared) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const Strings picture = {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=8", "-c:v", "libx264", "-preset",
                             "ultrafast", "-g", "30"};
    struct Fixture {
        std::string name;
        bool has_picture;
        Strings args;  // after the picture's, when it has one
        Strings inputs = {};  // after the sound's
    } fixtures[] = {
        {"som.mp4", false, {"-c:a", "aac"}},
        {"som.mkv", false, {"-c:a", "aac"}},
        // Sound with a cover picture attached, which is no picture of the clip.
        {"capa.mp4",
         false,
         {"-map", "0:a", "-map", "1:v", "-c:a", "aac", "-c:v", "png", "-disposition:v:0", "attached_pic"},
         {"-f", "lavfi", "-i", "color=c=red:s=64x64:d=0.04"}},
        {"codigo_de_tempo.mp4", true, {"-c:a", "aac", "-timecode", "01:00:00:00"}},
        {"pcm.mkv", true, {"-c:a", "pcm_s16le"}},
        {"flac.mkv", true, {"-c:a", "flac"}},
    };
    constexpr double kStart = 2, kEnd = 5;
    for (const Fixture& f : fixtures) {
        const std::string clip = bench.in_clips({"Jogo", f.name});
        SCOPED_TRACE(clip);
        platform::create_dirs(platform::path_parent(clip));
        Strings argv = {*library_ffmpeg(), "-v", "error", "-y"};
        if (f.has_picture) argv.insert(argv.end(), picture.begin(), picture.begin() + 4);
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=d=8"});
        argv.insert(argv.end(), f.inputs.begin(), f.inputs.end());
        if (f.has_picture) argv.insert(argv.end(), picture.begin() + 4, picture.end());
        argv.insert(argv.end(), f.args.begin(), f.args.end());
        argv.push_back(clip);
        run_output(std::move(argv));

        std::string args = test::path_args(clip);
        args.pop_back();
        auto previews = call(bench, "clip_tracks", args + R"(,"count":1})");
        if (previews.ok) {
            const Probe preview = probe(bench.in_clips({".tracks", "v3", "Jogo~_" + f.name + ".a0.m4a"}));
            EXPECT_EQ(preview.streams.size(), 1u);
            EXPECT_NEAR(preview.duration, 8, 0.1);
        } else {
            ADD_FAILURE() << previews.text;
        }

        struct Cut {
            const char* command;
            const char* volumes;
            const char* extra;
        } cuts[] = {{"clip_trim", "[1]", "}"},
                    {"clip_trim", "[0.5]", "}"},
                    {"clip_share", "[1]", R"(,"targetMb":0})"},
                    {"clip_share", "[1]", R"(,"targetMb":10})"}};
        for (const Cut& c : cuts) {
            // The size model's encode is the same for every clip with a picture: tried on sound alone.
            if (f.has_picture && std::string(c.extra).find("10") != std::string::npos) continue;
            SCOPED_TRACE(std::string(c.command) + " " + c.volumes + c.extra);
            auto seen = call(bench, c.command, selection_args(clip, kStart, kEnd, c.volumes, 1) + c.extra);
            if (!seen.ok) {
                ADD_FAILURE() << seen.text;
                continue;
            }
            const std::string made = answer_path(seen);
            const Probe held = probe(made);
            EXPECT_EQ(std::count(held.streams.begin(), held.streams.end(), "video"), f.has_picture ? 1 : 0);
            EXPECT_EQ(std::count_if(held.streams.begin(), held.streams.end(),
                                    [](const std::string& s) { return s.rfind("audio", 0) == 0; }),
                      1);
            if (f.has_picture) expect_picture_of_selection(picture_packets(clip), kStart, kEnd, made);
            EXPECT_NEAR(held.duration, kEnd - kStart, 0.25);
        }
    }
}

// A picture that stands still (a paused game, a loading screen) is written by x264 as the same few
// bytes again and again: each start of a copied cut or export finds its picture among many alike.
TEST(ClipTrimRuns, AStillPictureIsCutAndSharedFromEveryStart) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string clip = bench.in_clips({"Jogo", "parado.mp4"});
    platform::create_dirs(platform::path_parent(clip));
    run_output({*library_ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=160x120:r=30:d=6", "-f",
                "lavfi", "-i", "sine=d=6", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", clip});
    const PicturePackets source = picture_packets(clip);
    for (const double start : {1.0, 2.5, 4.0}) {
        for (const char* command : {"clip_trim", "clip_share"}) {
            SCOPED_TRACE(std::string(command) + " from " + std::to_string(start));
            auto seen = cut(bench, command, clip, start, start + 2);
            ASSERT_TRUE(seen.ok) << seen.text;
            expect_picture_of_selection(source, start, start + 2, answer_path(seen));
        }
    }
}

// A clip of uneven frame times, with a picture shown for 0.77 s from 6.47: an export that ends
// within that picture ends at its selection's end, as its sound does.
TEST(ShareExports, AnExportOfUnevenFrameTimesEndsWhereItsSelectionEnds) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    for (const char* name : {"irregular.mp4", "irregular.mkv"}) {
        const std::string clip = bench.in_clips({"Jogo", name});
        SCOPED_TRACE(clip);
        platform::create_dirs(platform::path_parent(clip));
        run_output({*library_ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=9", "-f",
                    "lavfi", "-i", "sine=d=9", "-vf", "select='not(between(t,6.5,7.2))'", "-fps_mode", "vfr", "-c:v",
                    "libx264", "-preset", "ultrafast", "-g", "30", "-c:a", "aac", clip});
        auto seen = call(bench, "clip_share", selection_args(clip, 5.3, 6.8, "[1]", 1) + R"(,"targetMb":8})");
        ASSERT_TRUE(seen.ok) << seen.text;
        const PicturePackets made = picture_packets(answer_path(seen));
        EXPECT_NEAR(made.end - made.first, 1.5, 0.1);
        EXPECT_NEAR(probe(answer_path(seen)).duration, 1.5, 0.1);
    }
}

// A run that ends well with a whole file of the wrong stretch (half the selection, or the whole clip
// for a short selection, a picture out of step with its sound, a whole clip whose sound stops early,
// a file cut off before its end) is refused with the text that says
// so, and leaves nothing behind.
TEST(ClipTrimRuns, AWholeOutputOfTheWrongLengthIsRefusedAndRemoved) {
    test::CommandBench bench;
    PrivateFfmpeg real;
    test::TempDir tools;
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    make_clip(clip, 8, {"Mix"});
    const std::string two = tools.file("dois.mp4"), eight = tools.file("oito.mp4");
    make_clip(two, 2, {"Mix"});
    fs::copy_file(clip, eight);
    // A clip with no picture from 5 to 5.7 s, and its copy from 5.3 s whose first shown picture (that of
    // 5.7 s) was put at its start: as long as the selection, but its picture runs ahead of its sound.
    const std::string gapped = bench.in_clips({"Jogo", "lacuna.mp4"}), ahead = tools.file("adiantado.mp4");
    run_output({*library_ffmpeg(), "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=30:d=12", "-f",
                "lavfi", "-i", "sine=d=12", "-vf", "select='not(between(t,5,5.7))'", "-fps_mode", "vfr", "-c:v",
                "libx264", "-preset", "ultrafast", "-g", "30", "-c:a", "aac", gapped});
    run_output({*library_ffmpeg(), "-v", "error", "-y", "-ss", "5.3", "-to", "10", "-i", gapped, "-map", "0", "-c",
                "copy", "-movflags", "+faststart", ahead});
    // The whole clip's picture with its sound's last half missing; and a Matroska cut whose writer was
    // stopped short of its last bytes (a full disk), missing no more than its last pictures.
    const std::string mute = tools.file("som_pela_metade.mp4");
    run_output({*library_ffmpeg(), "-v", "error", "-y", "-i", clip, "-map", "0", "-c:v", "copy", "-af", "atrim=0:4",
                "-c:a", "aac", mute});
    const std::string matroska = bench.in_clips({"Jogo", "b.mkv"}), cut_off = tools.file("cortado.mkv");
    make_clip(matroska, 8, {"Mix"});
    {
        const std::string whole = tools.file("inteiro.mkv");
        run_output({*library_ffmpeg(), "-v", "error", "-y", "-ss", "2", "-to", "7", "-i", matroska, "-map", "0", "-c",
                    "copy", whole});
        const std::string bytes = test::read_text(whole);
        test::write_text(cut_off, bytes.substr(0, bytes.size() - 2000));
    }
    // FFmpeg itself, except that a run writing a cut or an export writes the file MADE names.
    const std::string fake = tools.file("ffmpeg");
    test::write_text(fake, "#!/bin/sh\n"
                           "for a; do out=$a; done\n"
                           "case \" $* \" in *' -y '*) cp \"$MADE\" \"$out\"; exit 0;; esac\n"
                           "exec '" + *library_ffmpeg() + "' \"$@\"\n");
    const LibraryFfmpegStandIn stand_in(fake);
    struct Case {
        const char* command;
        std::string clip;
        double start, end;
        std::string made;
    } cases[] = {
        {"clip_trim", clip, 1, 5, two},
        {"clip_trim", clip, 1, 3, eight},
        {"clip_share", clip, 0, 4, two},
        {"clip_share", clip, 5, 7, eight},
        {"clip_trim", gapped, 5.3, 10, ahead},
        {"clip_share", gapped, 5.3, 10, ahead},
        {"clip_trim", clip, 0, 8, mute},
        {"clip_trim", matroska, 2, 7, cut_off},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.start) + ".." + std::to_string(c.end) + " " + c.made);
        test::ScopedEnv made("MADE", c.made);
        auto seen = cut(bench, c.command, c.clip, c.start, c.end);
        EXPECT_FALSE(seen.ok);
        EXPECT_EQ(seen.text, kOutputOutsideSelection);
        EXPECT_EQ(names_in(bench.in_clips({"Jogo"})), (Strings{"a.mp4", "b.mkv", "lacuna.mp4"}));
        if (platform::is_dir(bench.in_clips({".share"}))) {
            EXPECT_EQ(names_in(bench.in_clips({".share"})), Strings{});
        }
    }
}

TEST(ClipTrimRuns, UpperCaseMatroskaStaysMatroska) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string clip = bench.in_clips({"Jogo", "x.MKV"});
    make_clip(clip, 2, {"Mix", "Jogo"});
    auto seen = call(bench, "clip_trim", selection_args(clip, 0, 1, "[1,0.5]", 2) + "}");
    ASSERT_TRUE(seen.ok) << seen.text;
    EXPECT_EQ(answer_path(seen), bench.in_clips({"Jogo", "x_corte.MKV"}));
    const std::string format = run_output({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=format_name",
                                           "-of", "csv=p=0", answer_path(seen)});
    EXPECT_EQ(format, "\"matroska,webm\"\n");
}

TEST(ShareExports, TenMegabytesOfANoisyMinuteLandUnderTheTargetWithProgress) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string clip = bench.in_clips({"Jogo", "Jogo_2025-03-01_20-15-03.mp4"});
    make_clip(clip, 60, {"Mix", "Jogo"}, true);
    ASSERT_GT(*platform::file_size(clip), 10'000'000u);  // the target is a real limit

    auto seen = call(bench, "clip_share", selection_args(clip, 0, 60, "[1,1]", 2) + R"(,"targetMb":10})");
    ASSERT_TRUE(seen.ok) << seen.text;
    const std::string out = bench.in_clips({".share", "Jogo_2025-03-01_20-15-03_10MB.mp4"});
    EXPECT_EQ(answer_path(seen), out);
    const auto size = platform::file_size(out).value_or(0);
    EXPECT_LE(size, 10'000'000u);
    EXPECT_GT(size, 5'000'000u);
    const Probe p = probe(out);
    EXPECT_EQ(p.streams.size(), 2u);
    EXPECT_NEAR(p.duration, 60, 0.5);

    std::vector<double> pcts;
    for (const std::string& e : bench.events()) {
        ASSERT_EQ(e.rfind("share-progress {\"pct\":", 0), 0u) << e;
        pcts.push_back(std::stod(e.substr(22)));
    }
    ASSERT_GE(pcts.size(), 2u);
    EXPECT_TRUE(std::is_sorted(pcts.begin(), pcts.end()));
    EXPECT_GE(pcts.front(), 0);
    EXPECT_GT(pcts.back(), 99.0);  // the last line reports the whole selection written
    // Only the output is left in the share folder: no temporary file, no log.
    EXPECT_EQ(names_in(bench.in_clips({".share"})), Strings{"Jogo_2025-03-01_20-15-03_10MB.mp4"});
}

// The shorter the highlight, the more the size model asks for: 0.5 s at 10 MB is 152 Mbit/s, far
// beyond the 21 Mbit/s the clip carries, and 2 s used to land at 11.3 MB.
TEST(ShareExports, ShortHighlightsOfADetailedClipLandUnderTenMegabytes) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string clip = bench.in_clips({"Jogo", "destaque.mp4"});
    make_detailed_clip(clip, 3);
    for (const double length : {0.5, 2.0}) {
        auto seen = call(bench, "clip_share", selection_args(clip, 0.5, 0.5 + length, "[1,1,1]", 3) + R"(,"targetMb":10})");
        ASSERT_TRUE(seen.ok) << length << ": " << seen.text;
        const auto size = platform::file_size(answer_path(seen)).value_or(0);
        EXPECT_LE(size, 10'000'000u) << length;
        EXPECT_GT(size, 500'000u) << length;
        const Probe p = probe(answer_path(seen));
        EXPECT_EQ(p.streams, (Strings{"video", "audio:SoundHandler"})) << length;
        EXPECT_NEAR(p.duration, length, 0.1) << length;
    }
}

// Encoders keep to their rate only on average: an export that still lands over its target is made
// once more at a rate lowered by the overshoot, and only then refused. A stand-in FFmpeg writes
// exports of a size it is told, so that the first run lands over.
TEST(ShareExports, AnExportOverItsTargetIsMadeOnceMoreAtALowerRate) {
    test::CommandBench bench;
    test::TempDir tools;
    const std::string runs = tools.file("runs");
    const std::string fake = tools.file("ffmpeg");
    // Probe: a 10 s clip at 21 Mbit/s. Export: 1.1 bytes per byte the rate allows over the 5 s
    // selection, or a fixed size when FIXED_BYTES names one; every export's rate is kept in "runs".
    // The packet list tells where the packets begin and end: the clip's at 0 and 10 s, an export's at 0 and 5 s.
    test::write_text(fake, "#!/bin/sh\n"
                           "case \" $* \" in *_10MB*) d=5;; *) d=10;; esac\n"
                           "case \" $* \" in *' -progress '*) ;;\n"
                           "*framecrc*) printf '#tb 0: 1/1000\\n0, 0, 0, 33, 10, 0x0\\n0, %d, %d, 33, 10, 0x0\\n' $((d * 1000 - 33)) $((d * 1000 - 33)); exit 0;;\n"
                           "*' -i '*)\n"
                           "  printf '  Duration: 00:00:%05.2f, start: 0.000000, bitrate: 21000 kb/s\\n' $d >&2\n"
                           "  echo '  Stream #0:0: Video: h264, yuv420p, 1920x1080, 60 fps' >&2; exit 1;; esac\n"
                           "rate=; for a; do [ \"$prev\" = -b:v ] && rate=${a%k}; prev=$a; out=$a; done\n"
                           "[ -n \"$rate\" ] || exit 0\n"
                           "echo $rate >> '" + runs + "'\n"
                           "bytes=${FIXED_BYTES:-$((rate * 625 * 11 / 10))}\n"
                           "head -c $bytes /dev/zero > \"$out\"\n");
    const LibraryFfmpegStandIn stand_in(fake);
    const std::string clip = bench.in_clips({"Jogo", "Jogo_2025-03-01_20-15-03.mp4"});
    platform::create_dirs(platform::path_parent(clip));
    test::write_text(clip, "clipe");
    const std::string args = selection_args(clip, 0, 5, "[]", 0) + R"(,"targetMb":10})";
    const std::string out = bench.in_clips({".share", "Jogo_2025-03-01_20-15-03_10MB.mp4"});

    // 15200 kbit/s over 5 s, written 10 % over: 10,450,000 bytes; once more at 15200 * 10 / 10.45 * 0.95.
    auto seen = call(bench, "clip_share", args);
    ASSERT_TRUE(seen.ok) << seen.text;
    EXPECT_EQ(answer_path(seen), out);
    EXPECT_EQ(test::read_text(runs), "15200\n13818\n");
    EXPECT_EQ(platform::file_size(out).value_or(0), 9'499'875u);
    EXPECT_TRUE(test::log_has("compartilhar passou do alvo (" + clip + "): 10450000 bytes; refazendo a 13818k"));

    // Still over after the second run: refused, the file kept for the user to see, no third run.
    fs::remove(runs);
    test::ScopedEnv fixed("FIXED_BYTES", "10000001");
    seen = call(bench, "clip_share", args);
    EXPECT_EQ(seen.text, "O arquivo passou de 10 MB. Corte o clipe e tente de novo.");
    EXPECT_EQ(test::read_text(runs), "15200\n14439\n");
    EXPECT_EQ(platform::file_size(out).value_or(0), 10'000'001u);
    EXPECT_EQ(names_in(bench.in_clips({".share"})), Strings{"Jogo_2025-03-01_20-15-03_10MB.mp4"});
}

TEST(ShareExports, CopiesRefusalsAndFailures) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string clip = bench.in_clips({"Jogo", "Jogo_2025-03-01_20-15-03.mkv"});
    const std::string shared = "Jogo_2025-03-01_20-15-03_mkv_original.mp4";
    make_clip(clip, 2, {"Mix", "Jogo"});

    // No target: the video copied, the audio mixed into one track.
    auto seen = call(bench, "clip_share", selection_args(clip, 0, 2, "[1,1]", 2) + R"(,"targetMb":0})");
    ASSERT_TRUE(seen.ok) << seen.text;
    EXPECT_EQ(answer_path(seen), bench.in_clips({".share", shared}));
    EXPECT_EQ(probe(answer_path(seen)).streams.size(), 2u);

    seen = call(bench, "clip_share", selection_args(clip, 0, 400, "[1,1]", 2) + R"(,"targetMb":10})");
    EXPECT_EQ(seen.text, "Este clipe é longo demais para comprimir para 10 MB.");

    const std::string damaged = bench.in_clips({"Jogo", "ruim.mp4"});
    test::write_text(damaged, "isto não é vídeo");
    seen = call(bench, "clip_share", selection_args(damaged, 0, 2, "[]", 0) + R"(,"targetMb":50})");
    EXPECT_EQ(seen.text, kShareFailed);
    EXPECT_TRUE(test::log_has("compartilhar falhou (" + damaged + "): "));
    EXPECT_EQ(names_in(bench.in_clips({".share"})), Strings{shared});

    // A folder stands in the output's place: our text with the cause, the system's in the log.
    const std::string out = bench.in_clips({".share", shared});
    fs::remove(out);
    platform::create_dirs(platform::path_join(out, "guardado"));
    seen = call(bench, "clip_share", selection_args(clip, 0, 2, "[1,1]", 2) + R"(,"targetMb":0})");
    EXPECT_EQ(seen.text, std::string(kShareFailedWhat) + ": há uma pasta com esse nome (os error 21)");
    EXPECT_TRUE(test::log_has("falha ao mover o arquivo compartilhado ("));
    EXPECT_TRUE(platform::is_dir(platform::path_join(out, "guardado")));
    // The failed export removed its full-size temporary file at once.
    EXPECT_EQ(names_in(bench.in_clips({".share"})), Strings{shared});
}

// Every file the library makes from a clip is private to the user as the clip is, whatever the umask
// FFmpeg runs under; a thumbnail or preview served again is made so too when an older version left it
// readable by others.
TEST(LibraryFiles, ThumbnailsPreviewsTrimsAndSharesAreAsPrivateAsClips) {
    struct ScopedUmask {
        mode_t old = ::umask(022);
        ~ScopedUmask() { ::umask(old); }
    } umask_022;
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    make_clip(clip, 2, {"Mix", "Jogo"});
    const std::string path = test::path_args(clip);
    struct Case {
        const char* command;
        std::string args;
        bool reused;  // a second call serves the same file again
    };
    const Case cases[] = {
        {"clip_thumb", path, true},
        {"clip_tracks", path.substr(0, path.size() - 1) + R"(,"count":2})", true},
        {"clip_trim", selection_args(clip, 0, 1, "[1,0.5]", 2) + "}", false},
        {"clip_share", selection_args(clip, 0, 1, "[1,1]", 2) + R"(,"targetMb":0})", false},
    };
    const auto answered_files = [&](const Case& c) {
        auto seen = call(bench, c.command, c.args);
        EXPECT_TRUE(seen.ok) << c.command << ": " << seen.text;
        auto answer = json::parse_value(seen.text);
        EXPECT_TRUE(answer.ok()) << seen.text;
        Strings files;
        if (answer.ok() && answer->kind() == json::Value::Kind::string) files.push_back(answer->string());
        if (answer.ok() && answer->kind() == json::Value::Kind::array) {
            for (const auto& e : answer->elements()) files.push_back(e.string());
        }
        EXPECT_FALSE(files.empty()) << seen.text;
        return files;
    };
    for (const Case& c : cases) {
        const Strings files = answered_files(c);
        std::vector<ino_t> inodes;
        for (const std::string& file : files) {
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 07777, 0600u) << c.command << ": " << file;
            inodes.push_back(st.st_ino);
            // As an older version left it.
            if (c.reused) {
                ASSERT_EQ(::chmod(file.c_str(), 0644), 0) << file;
            }
        }
        if (!c.reused) continue;
        ASSERT_EQ(answered_files(c), files) << c.command;
        for (std::size_t i = 0; i < files.size(); ++i) {
            struct stat st {};
            ASSERT_EQ(::stat(files[i].c_str(), &st), 0) << files[i];
            EXPECT_EQ(st.st_ino, inodes[i]) << c.command << ": made again instead of served: " << files[i];
            EXPECT_EQ(st.st_mode & 07777, 0600u) << c.command << ", served again: " << files[i];
        }
    }
}

// Two exports of one clip at the same size at once, with two selections: each answers a file of its
// own holding its own selection, and neither takes the other's temporary file away. A stand-in
// FFmpeg holds each export's run until both have started, so that they always overlap.
TEST(ShareExports, TwoExportsOfOneClipAtOnceEachAnswerAFileHoldingTheirOwnSelection) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    test::TempDir tools;
    const std::string real = *library_ffmpeg();
    const std::string fake = tools.file("ffmpeg");
    test::write_text(fake, "#!/bin/sh\n"
                           "case \" $* \" in *' -progress '*)\n"
                           "  touch '" + tools.file("run.") + "'$$; i=0\n"
                           "  while [ $(ls '" + tools.path() + "' | grep -c '^run\\.') -lt 2 ] && [ $i -lt 600 ]; do\n"
                           "    sleep 0.1; i=$((i + 1)); done;;\n"
                           "esac\n"
                           "exec '" + real + "' \"$@\"\n");
    const LibraryFfmpegStandIn stand_in(fake);
    const std::string clip = bench.in_clips({"Jogo", "Jogo_2025-03-01_20-15-03.mp4"});
    make_clip(clip, 12, {"Mix", "Jogo"});
    const auto source = picture_packets(clip);
    const auto source_packets = packets_of(clip);
    struct Export {
        double start, end;
        std::shared_ptr<test::CommandAnswerSeen> seen = std::make_shared<test::CommandAnswerSeen>();
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    } exports[] = {{1, 3}, {5, 11}};
    for (Export& e : exports) {
        ASSERT_TRUE(bench.start("clip_share", selection_args(clip, e.start, e.end, "[1,1]", 2) + R"(,"targetMb":0})",
                                e.seen, e.done));
    }
    ASSERT_TRUE(test::wait_until([&] { return exports[0].done->load() && exports[1].done->load(); }, 5min));
    for (const Export& e : exports) {
        SCOPED_TRACE(std::to_string(e.start) + ".." + std::to_string(e.end));
        ASSERT_TRUE(e.seen->ok) << e.seen->text;
        expect_picture_of_selection(source, e.start, e.end, answer_path(*e.seen));
        expect_shown_first_at_start(source_packets, e.start, answer_path(*e.seen));
    }
    EXPECT_NE(answer_path(*exports[0].seen), answer_path(*exports[1].seen));
    // Only the two outputs are left: no temporary file, no log.
    EXPECT_EQ(names_in(bench.in_clips({".share"})),
              (Strings{"Jogo_2025-03-01_20-15-03_original (2).mp4", "Jogo_2025-03-01_20-15-03_original.mp4"}));
}

// Clips of one name in two game folders, and "x.mp4" beside "x.mkv", shared one after the other:
// each answer names a file of its own, which still holds its clip after the others were shared.
TEST(ShareExports, ClipsOfOneNameAreSharedIntoFilesOfTheirOwn) {
    test::CommandBench bench;
    PrivateFfmpeg ffmpeg;
    struct Shared {
        std::string clip;
        double seconds;
        std::string answer = {};
    } shared[] = {
        {bench.in_clips({"Jogo", "x.mp4"}), 2},
        {bench.in_clips({"Outro", "x.mp4"}), 3},
        {bench.in_clips({"Jogo", "x.mkv"}), 4},
    };
    for (Shared& s : shared) {
        make_clip(s.clip, s.seconds, {"Mix"});
        auto seen = call(bench, "clip_share", selection_args(s.clip, 0, s.seconds, "[1]", 1) + R"(,"targetMb":0})");
        ASSERT_TRUE(seen.ok) << s.clip << ": " << seen.text;
        s.answer = answer_path(seen);
    }
    EXPECT_NE(shared[0].answer, shared[1].answer);
    EXPECT_NE(shared[0].answer, shared[2].answer);
    EXPECT_NE(shared[1].answer, shared[2].answer);
    for (const Shared& s : shared) {
        SCOPED_TRACE(s.clip + " -> " + s.answer);
        EXPECT_EQ(platform::path_file_name(s.answer).substr(0, 2), "x~");
        EXPECT_NEAR(probe(s.answer).duration, s.seconds, 0.15);
    }
}

// A named export tells its progress under its name and ends when it is stopped, leaving no file; a
// stop that comes before its export keeps it from starting. A stand-in FFmpeg writes part of its
// output, reports a second done and then waits, as a long export does.
TEST(ShareExports, AStoppedExportEndsAndLeavesNothing) {
    test::CommandBench bench;
    test::TempDir tools;
    const std::string runs = tools.file("runs");
    const std::string fake = tools.file("ffmpeg");
    test::write_text(fake, "#!/bin/sh\n"
                           "case \" $* \" in *' -progress '*) ;; *) exit 1;; esac\n"
                           "for a; do out=$a; done\n"
                           "echo run >> '" + runs + "'\n"
                           "head -c 50000 /dev/zero > \"$out\"\n"
                           "echo out_time_us=1000000\n"
                           "exec sleep 60\n");
    const LibraryFfmpegStandIn stand_in(fake);
    const std::string clip = bench.in_clips({"Jogo", "a.mp4"});
    platform::create_dirs(platform::path_parent(clip));
    test::write_text(clip, "clipe");
    const std::string share = bench.in_clips({".share"});
    const auto args = [&](const std::string& run) {
        return selection_args(clip, 0, 4, "[]", 0) + R"(,"targetMb":0,"run":")" + run + R"("})";
    };

    auto seen = std::make_shared<test::CommandAnswerSeen>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(bench.start("clip_share", args("dialogo-1"), seen, done));
    ASSERT_TRUE(test::wait_until([&] { return !bench.events().empty(); }, 20s));
    EXPECT_EQ(bench.events().front(), R"(share-progress {"pct":25.0,"run":"dialogo-1"})");
    EXPECT_EQ(names_in(share).size(), 2u);  // the partial file and its log

    // Another name stops nothing; its own stops it.
    EXPECT_TRUE(bench.call("clip_share_stop", R"({"run":"outro"})").ok);
    EXPECT_FALSE(done->load());
    const auto stop = bench.call("clip_share_stop", R"({"run":"dialogo-1"})");
    EXPECT_TRUE(stop.ok) << stop.text;
    EXPECT_EQ(stop.text, "null");
    ASSERT_TRUE(test::wait_until([&] { return done->load(); }, 20s)) << "the export went on after its stop";
    EXPECT_FALSE(seen->ok);
    EXPECT_EQ(seen->text, kShareStopped);
    EXPECT_EQ(names_in(share), Strings{});
    EXPECT_TRUE(test::log_has("compartilhar cancelado (" + clip + ")"));

    // Stopped before it came: it never starts.
    EXPECT_TRUE(bench.call("clip_share_stop", R"({"run":"dialogo-2"})").ok);
    EXPECT_EQ(bench.call("clip_share", args("dialogo-2")).text, kShareStopped);
    EXPECT_EQ(test::read_text(runs), "run\n");
    EXPECT_EQ(names_in(share), Strings{});
}

}  // namespace
}  // namespace mv
