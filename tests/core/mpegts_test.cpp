// The segment times read from the MPEG-TS packets, against FFmpeg's own report on real segments made
// by the FFmpeg of each system, and on bytes that are not whole segments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
            const auto expected = test::ffmpeg_start_time(ffmpeg, file, dir.path());
            ASSERT_TRUE(expected) << name;
            const auto start = segment_start_time(file);
            ASSERT_TRUE(start) << name;
            EXPECT_NEAR(*start, *expected, 0.0005) << name;
            EXPECT_GE(*start, c.offset) << name;

            // The last PES begins where the file has reached; FFmpeg's duration ends with the last frame
            // shown, a few frames later when frames are reordered.
            const auto facts = test::media_facts(ffmpeg, file, dir.path());
            const auto reached = segment_reached_time(file);
            ASSERT_TRUE(reached && facts.duration) << name;
            EXPECT_LE(*reached, *expected + *facts.duration + 0.001) << name;
            EXPECT_GE(*reached, *expected + *facts.duration - c.frame) << name;
        }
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

}  // namespace
}  // namespace mv
