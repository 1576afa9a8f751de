// The segment times read from the MPEG-TS packets, against FFmpeg's own report on real segments made
// by the FFmpeg of each system, and on bytes that are not whole segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <optional>
#include <cmath>
#include <string>
#include <vector>

#include "capture/clip_assembly.h"
#include "capture/mpegts.h"
#include "platform/fs.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

// Segments of moving noise and sound as the capture writes them: on a session timeline that does not
// start at 0, B-frames or not, several audio streams in one file.
TEST(SegmentTimes, StartAsFFmpegReportsItAndReachedWithinTheLastFrame) {
    const std::string ffmpeg = test::test_ffmpeg();
    ASSERT_TRUE(platform::is_file(ffmpeg)) << "no FFmpeg at \"" << ffmpeg << "\"";
    test::TempDir dir;
    const std::string noise = "testsrc2=s=320x180:r=25:d=5,noise=alls=60:allf=t";
    struct Case {
        const char* name;
        std::vector<std::string> input;  // after "-i"
        std::vector<std::string> codec;
        double offset;                   // where the run stands on the session timeline
        double frame;                    // how far before the end the last PES in file order may start
    } cases[] = {
        {"h264 without B-frames", {"-f", "lavfi", "-i", noise}, {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "50"}, 0.0, 0.04},
        {"h264 with B-frames late in the session", {"-f", "lavfi", "-i", noise},
         {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "3", "-g", "50"}, 123.456, 0.2},
        {"mpeg2 with B-frames", {"-f", "lavfi", "-i", noise}, {"-c:v", "mpeg2video", "-bf", "2", "-g", "50"}, 7.0, 0.2},
        {"three aac streams", {"-f", "lavfi", "-i", "anoisesrc=r=48000:a=0.5:d=5"},
         {"-map", "0:a", "-map", "0:a", "-map", "0:a", "-c:a", "aac", "-b:a", "192k"}, 61.3, 0.25},
        {"mp2 sound", {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=5"}, {"-c:a", "mp2"}, 2.5, 0.25},
        // Past 2^30 ticks of the 90 kHz clock: the timestamp's top bits count.
        {"four hours into the session", {"-f", "lavfi", "-i", noise},
         {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "50"}, 14400.0, 0.04},
        // Past 2^32 ticks: the timestamp's 33rd bit counts too.
        {"fourteen hours into the session", {"-f", "lavfi", "-i", noise},
         {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "50"}, 50400.0, 0.04},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.file("case" + std::to_string(n++));
        ASSERT_TRUE(platform::create_dirs(folder));
        std::vector<std::string> argv{ffmpeg, "-hide_banner", "-loglevel", "error"};
        argv.insert(argv.end(), c.input.begin(), c.input.end());
        argv.insert(argv.end(), c.codec.begin(), c.codec.end());
        char offset[32];
        std::snprintf(offset, sizeof offset, "%.6f", c.offset);
        argv.insert(argv.end(), {"-f", "segment", "-segment_time", "2", "-segment_format", "mpegts",
                                 "-reset_timestamps", "0", "-initial_offset", offset,
                                 platform::path_join(folder, "s%03d.ts")});
        const auto made = test::run_program(argv, dir.path());
        ASSERT_EQ(made.code, 0) << made.err;
        for (const char* name : {"s000.ts", "s001.ts"}) {
            const std::string file = platform::path_join(folder, name);
            // FFmpeg's one report on the file gives both its start and its duration.
            const std::string report = test::run_program({ffmpeg, "-hide_banner", "-i", file}, dir.path()).err;
            const auto expected = test::start_time_from_report(report);
            ASSERT_TRUE(expected) << name;
            const auto start = segment_start_time(file);
            ASSERT_TRUE(start) << name;
            EXPECT_NEAR(*start, *expected, 0.0005) << name;
            EXPECT_GE(*start, c.offset) << name;

            // The last PES begins where the file has reached; FFmpeg's duration ends with the last frame
            // shown, a few frames later when frames are reordered.
            const auto facts = test::parse_media_report(report);
            const auto reached = segment_reached_time(file);
            ASSERT_TRUE(reached && facts.duration) << name;
            EXPECT_LE(*reached, *expected + *facts.duration + 0.001) << name;
            EXPECT_GE(*reached, *expected + *facts.duration - c.frame) << name;
        }
    }
}

// A stretch taken out of the timeline: every timestamp of a segment moves back by it, the presentation
// and decode ones of each frame and the clock reference alike, past the 33-bit wrap too, and FFmpeg
// reads the moved segment as the same media, earlier.
TEST(SegmentTimes, ASegmentMovedBackKeepsItsFramesAndAllItsTimesMoveAlike) {
    const std::string ffmpeg = test::test_ffmpeg();
    test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> media;  // inputs and codecs
        double offset;                   // where the run stands on the session timeline
        double moved;                    // seconds taken out before it
    } cases[] = {
        {"h264 with B-frames", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=3", "-c:v", "libx264", "-preset",
                                "ultrafast", "-bf", "2", "-g", "50"}, 140.0, 23.6},
        {"three aac streams", {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=3", "-map", "0:a", "-map", "0:a", "-map",
                               "0:a", "-c:a", "aac"}, 61.3, 12.25},
        {"back across the wrap of the 33-bit clock", {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=3", "-c:v",
                                                      "libx264", "-preset", "ultrafast", "-bf", "0"}, 95443.0, 10.0},
    };
    // The first clock reference of a segment, in 90 kHz ticks.
    const auto first_pcr = [](std::string_view b) -> std::optional<std::uint64_t> {
        for (std::size_t at = 0; at + 188 <= b.size(); at += 188) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(b.data() + at);
            if ((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
                return (std::uint64_t{p[6]} << 25) | (std::uint64_t{p[7]} << 17) | (std::uint64_t{p[8]} << 9) |
                       (std::uint64_t{p[9]} << 1) | (p[10] >> 7);
            }
        }
        return std::nullopt;
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string made = dir.file("made" + std::to_string(n) + ".ts");
        const std::string moved = dir.file("moved" + std::to_string(n++) + ".ts");
        char offset[32];
        std::snprintf(offset, sizeof offset, "%.6f", c.offset);
        std::vector<std::string> argv{ffmpeg, "-hide_banner", "-loglevel", "error"};
        argv.insert(argv.end(), c.media.begin(), c.media.end());
        argv.insert(argv.end(), {"-output_ts_offset", offset, "-f", "mpegts", made});
        const auto run = test::run_program(argv, dir.path());
        ASSERT_EQ(run.code, 0) << run.err;
        const std::string bytes = platform::read_file(made).bytes;
        const auto ticks = static_cast<std::uint64_t>(c.moved * 90000);
        test::write_text(moved, ts_shifted(bytes, ticks));

        constexpr std::uint64_t kWrap = 1ull << 33;
        const auto before = first_pcr(bytes), after = first_pcr(platform::read_file(moved).bytes);
        ASSERT_TRUE(before && after);
        EXPECT_EQ((*before + kWrap - *after) % kWrap, ticks) << "the clock reference";
        const auto start = segment_start_time(made), start_moved = segment_start_time(moved);
        const auto reached = segment_reached_time(made), reached_moved = segment_reached_time(moved);
        ASSERT_TRUE(start && start_moved && reached && reached_moved);
        const double wrap = static_cast<double>(kWrap) / 90000;
        EXPECT_NEAR(std::fmod(*start - *start_moved + wrap, wrap), c.moved, 0.0001);
        EXPECT_NEAR(std::fmod(*reached - *reached_moved + wrap, wrap), c.moved, 0.0001);
        // FFmpeg reads every frame, decoding in order, as many as before.
        const auto frames = [&](const std::string& file) -> long {
            const std::string list = file + ".crc";
            const auto read = test::run_program({ffmpeg, "-hide_banner", "-loglevel", "error", "-xerror", "-i", file, "-f",
                                                 "framecrc", "-y", list}, dir.path());
            EXPECT_EQ(read.code, 0) << read.err;
            const std::string text = platform::read_file(list).bytes;
            return std::count(text.begin(), text.end(), '\n');
        };
        EXPECT_EQ(frames(moved), frames(made));
    }
}

TEST(SegmentTimes, PartsOfASegmentAndBytesThatAreNone) {
    const std::string ffmpeg = test::test_ffmpeg();
    test::TempDir dir;
    const std::string file = dir.file("v.ts");
    const auto made = test::run_program(
        {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-c:v",
         "libx264", "-preset", "ultrafast", "-f", "mpegts", file},
        dir.path());
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string whole = platform::read_file(file).bytes;
    ASSERT_GT(whole.size(), 188u * 20);
    const auto start = ts_start_time(whole);
    const auto reached = ts_reached_time(whole);
    ASSERT_TRUE(start && reached);
    EXPECT_GT(*reached, *start + 1.5);

    // A file still being written ends anywhere, even inside a packet; a tail begins anywhere.
    const std::string head = whole.substr(0, whole.size() / 2 + 77);
    EXPECT_EQ(ts_start_time(head), start);
    ASSERT_TRUE(ts_reached_time(head));
    EXPECT_LT(*ts_reached_time(head), *reached);
    EXPECT_EQ(ts_reached_time(whole.substr(whole.size() / 2 + 77)), reached);

    struct Case {
        const char* name;
        std::string bytes;
    } none[] = {
        {"empty", ""},
        {"text", std::string(4000, 'x')},
        {"only the tables", whole.substr(0, 188 * 2)},
        {"only sync bytes", std::string(188 * 4, '\x47')},
    };
    for (const auto& c : none) {
        EXPECT_EQ(ts_start_time(c.bytes), std::nullopt) << c.name;
        EXPECT_EQ(ts_reached_time(c.bytes), std::nullopt) << c.name;
    }
    EXPECT_EQ(segment_start_time(dir.file("missing.ts")), std::nullopt);
    EXPECT_EQ(segment_reached_time(dir.file("missing.ts")), std::nullopt);
}

// A file still being written holds whole frames of every stream only up to where the slowest of them
// has got: a stream that is ahead does not count.
TEST(SegmentTimes, ReachedIsWhereTheSlowestStreamHasGot) {
    struct Packet {
        std::uint16_t pid;
        double at;
        bool video;
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;  // in file order
        double reached;
    } cases[] = {
        {"one stream", {{0x100, 10.0, false}, {0x100, 10.5, false}}, 10.5},
        {"the mix ahead of a stem", {{0x100, 10.0, false}, {0x101, 10.0, false}, {0x100, 11.0, false}, {0x101, 10.4, false},
                                     {0x100, 11.5, false}}, 10.4},
        {"the sound behind the picture", {{0x100, 4.0, true}, {0x101, 3.9, false}, {0x100, 6.0, true}, {0x101, 5.2, false}}, 5.2},
        {"the picture behind the sound", {{0x101, 4.0, false}, {0x100, 4.1, true}, {0x101, 7.0, false}}, 4.1},
    };
    for (const Case& c : cases) {
        std::string bytes;
        for (const Packet& p : c.packets) bytes += test::pes_packet(p.pid, static_cast<std::uint64_t>(p.at * 90000.0 + 0.5), p.video);
        const auto reached = ts_reached_time(bytes);
        ASSERT_TRUE(reached) << c.name;
        EXPECT_NEAR(*reached, c.reached, 1e-4) << c.name;
    }
}

// The capture opens its next segment before it writes a frame into it: until then the run has got as
// far as the newest segment that holds one.
TEST(SegmentTimes, ARunHasGotAsFarAsItsNewestSegmentWithAFrame) {
    const std::string ffmpeg = test::test_ffmpeg();
    test::TempDir dir;
    const auto made = test::run_program(
        {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=4", "-c:v",
         "libx264", "-preset", "ultrafast", "-g", "50", "-f", "segment", "-segment_time", "2", "-segment_format",
         "mpegts", "-reset_timestamps", "0", "-initial_offset", "30", dir.file("s%03d.ts")},
        dir.path());
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string first = dir.file("s000.ts"), second = dir.file("s001.ts");
    const std::string tables = dir.file("tables.ts"), torn = dir.file("torn.ts"), missing = dir.file("missing.ts");
    const std::string bytes = platform::read_file(second).bytes;
    test::write_text(tables, bytes.substr(0, 188 * 2));
    test::write_text(torn, bytes.substr(0, 100));
    const auto reached_first = segment_reached_time(first), reached_second = segment_reached_time(second);
    ASSERT_TRUE(reached_first && reached_second);
    ASSERT_GT(*reached_second, *reached_first + 1.5);
    ASSERT_EQ(segment_reached_time(tables), std::nullopt);

    struct Case {
        const char* name;
        std::vector<std::string> run;  // oldest first
        std::optional<double> reached;
    } cases[] = {
        {"newest with frames", {first, second}, reached_second},
        {"newest holds only its tables", {first, second, tables}, reached_second},
        {"newest two without a whole packet", {first, second, torn, tables}, reached_second},
        {"newest gone", {first, missing}, reached_first},
        {"none with a frame", {tables, torn}, std::nullopt},
        {"no segment", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(segments_reached_time(c.run), c.reached) << c.name;
}

// A video FFmpeg that is killed leaves its last segment ending where its last buffer reached the disk,
// inside a packet and inside a frame. Read with the next run's segment after it, only its whole frames
// may be taken, or the next segment's first packets are read as the rest of that frame.
TEST(SegmentTimes, ASegmentCutOffInsideAFrameIsReadUpToItsLastWholeFrame) {
    const std::string ffmpeg = test::test_ffmpeg();
    test::TempDir dir;
    const auto made = test::run_program(
        {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc2=s=320x180:r=30:d=4,noise=alls=60:allf=t", "-c:v", "libx264", "-preset", "ultrafast", "-g", "60",
         "-f", "segment", "-segment_time", "2", "-segment_format", "mpegts", "-reset_timestamps", "0",
         dir.file("s%03d.ts")},
        dir.path());
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string first = dir.file("s000.ts"), second = dir.file("s001.ts"), killed = dir.file("killed.ts");
    EXPECT_EQ(segment_whole_length(first), std::nullopt) << "a whole segment is read whole";

    // Cut where a 32 KiB write buffer ended, as the killed run's file does; whether the damage shows
    // depends on where the cut falls, so at several places.
    const std::string whole = platform::read_file(first).bytes;
    const auto decode_errors = [&](const std::string& input) {
        const std::string copied = dir.file("copied.mkv");
        const auto copy = test::run_program({ffmpeg, "-hide_banner", "-v", "error", "-y", "-i", input, "-c", "copy", copied},
                                            dir.path());
        EXPECT_EQ(copy.code, 0) << copy.err;
        return test::run_program({ffmpeg, "-hide_banner", "-v", "error", "-i", copied, "-f", "null", "-"}, dir.path()).err;
    };
    int damaged = 0;
    for (int quarter = 1; quarter <= 3; ++quarter) {
        std::size_t cut = whole.size() * quarter / 4 / 32768 * 32768;
        if (cut % kTsPacket == 0) cut -= 32768;  // the buffer's end inside a packet
        SCOPED_TRACE(cut);
        test::write_text(killed, whole.substr(0, cut));
        const auto kept = segment_whole_length(killed);
        ASSERT_TRUE(kept);
        EXPECT_GT(*kept, cut - cut / 4) << "only the last frame is left out";
        EXPECT_LE(*kept, cut);
        EXPECT_EQ(*kept % kTsPacket, 0u);
        damaged += decode_errors(concat_input({killed, second})).empty() ? 0 : 1;
        EXPECT_EQ(decode_errors(concat_input({segment_input(killed), second})), "");
    }
    EXPECT_GT(damaged, 0) << "read whole, the cut file should show the damage somewhere";
    EXPECT_EQ(segment_input(second), second);
}

}  // namespace
}  // namespace mv
