// mux_clip with the FFmpeg of each system (Debian's on Linux, the static Windows build under Wine): TS segments in a folder whose name holds letters outside ASCII, spaces, an apostrophe and
// "%" become one clip with every audio track and its title.
#include <gtest/gtest.h>

#include "capture/clip_assembly.h"
#include "capture/clip_output.h"
#include "capture/mpegts.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

// Three segments of video and of sound (three audio streams), made in a plain folder (the segment
// muxer reads "%" in its own path as a pattern) and copied into `folder`.
void make_segments(const std::string& ffmpeg, const test::TempDir& dir, const std::string& folder) {
    const std::string plain = dir.file("plain");
    ASSERT_TRUE(platform::create_dirs(plain));
    ASSERT_TRUE(platform::create_dirs(folder));
    auto run = test::run_program(
        {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=6", "-f",
         "lavfi", "-i", "sine=f=440:r=48000:d=6", "-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast", "-g",
         "50", "-f", "segment", "-segment_time", "2", "-segment_format", "mpegts",
         platform::path_join(plain, "seg%03d.ts"), "-map", "1:a", "-map", "1:a", "-map", "1:a", "-c:a", "aac",
         "-f", "segment", "-segment_time", "2", "-segment_format", "mpegts", platform::path_join(plain, "aud%03d.ts")},
        dir.path());
    ASSERT_EQ(run.code, 0) << run.err;
    for (const char* name : {"seg000.ts", "seg001.ts", "seg002.ts", "aud000.ts", "aud001.ts", "aud002.ts"}) {
        ASSERT_TRUE(platform::copy_file(platform::path_join(plain, name), platform::path_join(folder, name))) << name;
    }
}

TEST(MuxClipWithShippedFFmpeg, AssemblesSegmentsFromAnAwkwardFolderWithTitledTracks) {
    const std::optional<std::string> ffmpeg = test::test_ffmpeg();
    ASSERT_TRUE(platform::is_file(*ffmpeg)) << "no FFmpeg at \"" << *ffmpeg << "\" (scripts/setup unpacks it)";
    test::TempDir dir;
    const std::string folder = dir.file("Clipes d'Ação 100% — prontos");
    make_segments(*ffmpeg, dir, folder);

    const auto video = list_segments(folder, "seg");
    const auto audio = list_segments(folder, "aud");
    ASSERT_EQ(video.size(), 3u);
    ASSERT_EQ(audio.size(), 3u);
    std::vector<std::string> video_paths, audio_paths;
    for (const auto& s : video) video_paths.push_back(s.path);
    for (const auto& s : audio) audio_paths.push_back(s.path);
    const auto v = segment_start_time(video_paths[0]);
    const auto a = segment_start_time(audio_paths[0]);
    ASSERT_TRUE(v);
    ASSERT_TRUE(a);
    const std::vector<std::string> titles{"Mix", "Jogo \u2014 Ação d'Elite", "Microfone"};

    for (const std::string container : {"mp4", "mkv"}) {
        SCOPED_TRACE(container);
        const std::string output = platform::path_join(folder, "Jogo_2024-03-05_14-07-09." + clip_extension(container));
        auto muxed = mux_clip(*ffmpeg, container, concat_input(video_paths), AudioInput{concat_input(audio_paths), *v - *a},
                              titles, output, folder);
        ASSERT_TRUE(muxed) << muxed.error();
        const auto facts = test::media_facts(*ffmpeg, output, dir.path());
        ASSERT_TRUE(facts.duration);
        EXPECT_NEAR(*facts.duration, 6.0, 0.2);
        EXPECT_EQ(facts.video_streams, 1);
        EXPECT_EQ(facts.audio_titles, titles);
        EXPECT_FALSE(platform::exists(part_path(output)));
    }
    // Nothing else is left beside the segments and the two clips: no ".part", no mux or probe log.
    std::vector<std::string> left;
    const auto entries = platform::list_folder(folder);
    ASSERT_TRUE(entries);
    for (const auto& e : *entries) left.push_back(e.name);
    EXPECT_EQ(left.size(), 8u) << ::testing::PrintToString(left);
}

// A saved clip's length is read from its own header as FFmpeg reports it: both containers, whole and
// cut at an odd moment, MP4 with its index at the front and at the end. Anything else is not read.
TEST(MuxClipWithShippedFFmpeg, ASavedFilesLengthIsReadFromItsHeaderAsFFmpegReportsIt) {
    const std::optional<std::string> ffmpeg = test::test_ffmpeg();
    ASSERT_TRUE(platform::is_file(*ffmpeg)) << "no FFmpeg at \"" << *ffmpeg << "\" (scripts/setup unpacks it)";
    test::TempDir dir;
    const std::string folder = dir.file("segments");
    make_segments(*ffmpeg, dir, folder);
    std::vector<std::string> video, audio;
    for (const auto& s : list_segments(folder, "seg")) video.push_back(s.path);
    for (const auto& s : list_segments(folder, "aud")) audio.push_back(s.path);
    const auto v = segment_start_time(video.front());
    const auto a = segment_start_time(audio.front());
    ASSERT_TRUE(v && a);

    struct Case {
        const char* container;
        std::optional<double> length;
    };
    std::vector<std::string> files;
    for (const Case c : {Case{"mp4", std::nullopt}, Case{"mp4", 3.37}, Case{"mkv", std::nullopt}, Case{"mkv", 4.49}}) {
        const std::string output = dir.file("clip" + std::to_string(files.size()) + "." + clip_extension(c.container));
        auto muxed = mux_clip(*ffmpeg, c.container, concat_input(video), AudioInput{concat_input(audio), *v - *a},
                              {"Mix", "Jogo", "Microfone"}, output, dir.path(), c.length);
        ASSERT_TRUE(muxed) << muxed.error();
        files.push_back(output);
    }
    // The index after the media, as a copy without "+faststart" writes it.
    const std::string index_at_end = dir.file("index-at-end.mp4");
    auto copied = test::run_program({*ffmpeg, "-hide_banner", "-loglevel", "error", "-i", files[1], "-map", "0",
                                     "-c", "copy", "-f", "mp4", index_at_end},
                                    dir.path());
    ASSERT_EQ(copied.code, 0) << copied.err;
    files.push_back(index_at_end);

    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const auto facts = test::media_facts(*ffmpeg, file, dir.path());
        ASSERT_TRUE(facts.duration);
        const auto read = container_length(file);
        ASSERT_TRUE(read);
        // FFmpeg prints hundredths.
        EXPECT_NEAR(*read, *facts.duration, 0.0051);
        EXPECT_EQ(saved_length(*ffmpeg, file), read);
    }
    test::write_text(dir.file("not-a-clip.mp4"), std::string(4096, 'x'));
    test::write_text(dir.file("short.mkv"), "\x1A\x45\xDF\xA3");
    for (const char* name : {"not-a-clip.mp4", "short.mkv", "missing.mp4"}) {
        EXPECT_EQ(container_length(dir.file(name)), std::nullopt) << name;
    }
    EXPECT_EQ(container_length(video.front()), std::nullopt) << "a segment has no header that gives its length";
}

}  // namespace
}  // namespace mv
