/*
 * Tests the pieces a clip is built from: listing the segment files of a buffer folder, deciding
 * which segments are finished, the saved-clip notice, reading the start time from a probe report,
 * the concat input string, audio track titles and the mux argument list. Segments are picked by
 * name prefix and ordered by modification time. finished_segments decides from one folder listing
 * which of them a copy may take, then clip_saved_text, track_titles and mux_clip_args shape the
 * output file and its message.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "capture/clip_assembly.h"
#include "capture/manual_recording.h"
#include "capture/save_clip.h"
#include "platform/fs.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

std::vector<std::string> names_of(const std::vector<SegmentFile>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments) out.push_back(platform::path_file_name(s.path));
    return out;
}

// Only non-empty regular files named with the exact prefix and a lower-case ".ts" are kept: the
// upper-case name, the ".TS" suffix, the other prefix, the empty file and the directory are all
// skipped.
TEST(ListSegments, KeepsNonEmptyTsFilesOfThePrefixOldestFirst) {
    test::TempDir dir;
    test::write_text(dir.file("seg001.ts"), "b");
    test::write_text(dir.file("seg000.ts"), "a");
    test::write_text(dir.file("seg002.ts"), "");  // empty: still being created
    test::write_text(dir.file("SEG003.ts"), "x");
    test::write_text(dir.file("seg004.TS"), "x");
    test::write_text(dir.file("aud000.ts"), "x");
    test::write_text(dir.file("ffmpeg.log"), "x");
    ASSERT_TRUE(platform::create_dirs(dir.file("seg005.ts")));
    // Equal modification times (written in the same tick on coarse clocks) fall back to path order;
    // otherwise seg001.ts, written first, is older.
    const auto got = names_of(list_segments(dir.path(), "seg"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE((got == std::vector<std::string>{"seg001.ts", "seg000.ts"}) ||
                (got == std::vector<std::string>{"seg000.ts", "seg001.ts"}));
    EXPECT_EQ(names_of(list_segments(dir.path(), "aud")), std::vector<std::string>{"aud000.ts"});
    // A missing folder gives an empty list rather than an error.
    EXPECT_TRUE(list_segments(dir.file("missing"), "seg").empty());
}

// The names are written in an order that differs from name order, so a result in write order shows
// that time, not name, decides.
TEST(ListSegments, OrdersByModificationTimeThenPath) {
    test::TempDir dir;
    // Written newest-name first, with pauses longer than any file-time granularity in use.
    for (const char* name : {"seg009.ts", "seg003.ts", "seg007.ts"}) {
        test::write_text(dir.file(name), "x");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    const auto got = list_segments(dir.path(), "seg");
    EXPECT_EQ(names_of(got), (std::vector<std::string>{"seg009.ts", "seg003.ts", "seg007.ts"}));
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1].modified, got[i].modified);
}

// A recording copies the segments the capture has finished, decided on one listing of the buffer
// folder: the newest is still being written until a next file, still empty, has been opened after it.
TEST(FinishedSegments, TheNewestIsFinishedOnceANextFileIsOpenedAfterIt) {
    // The fourth field marks a directory entry; size and modified are raw numbers compared only
    // with each other.
    const auto seg = [](const char* name, std::uint64_t size, std::uint64_t modified) {
        return platform::FolderEntry{name, size, modified, false};
    };
    struct Case {
        const char* what;
        std::vector<platform::FolderEntry> listing;
        bool final;
        std::vector<std::string> finished;
    };
    // A newest non-empty segment counts as finished only if an empty file of the same prefix, not
    // a directory, is newer than it. In the wrapped case, seg000.ts (empty, time 300) is newer
    // than seg002.ts (200), so seg001 and seg002 are both taken, oldest first. An empty file older
    // than the newest does not count, and final takes the newest regardless.
    const std::vector<Case> cases = {
        {"the newest still written", {seg("seg000.ts", 9, 100), seg("seg001.ts", 9, 200)}, false, {"seg000.ts"}},
        {"a next one opened", {seg("seg000.ts", 9, 100), seg("seg001.ts", 9, 200), seg("seg002.ts", 0, 300)}, false,
         {"seg000.ts", "seg001.ts"}},
        {"the ring wrapped onto its first name",
         {seg("seg000.ts", 0, 300), seg("seg001.ts", 9, 100), seg("seg002.ts", 9, 200)}, false, {"seg001.ts", "seg002.ts"}},
        {"an empty file older than the newest", {seg("seg000.ts", 0, 50), seg("seg001.ts", 9, 100), seg("seg002.ts", 9, 200)},
         false, {"seg001.ts"}},
        {"an empty file of the other kind", {seg("seg000.ts", 9, 100), seg("seg001.ts", 9, 200), seg("aud002.ts", 0, 300)},
         false, {"seg000.ts"}},
        {"an empty folder of that name",
         {seg("seg000.ts", 9, 100), seg("seg001.ts", 9, 200), platform::FolderEntry{"seg002.ts", 0, 300, true}}, false,
         {"seg000.ts"}},
        {"the last copy takes the newest", {seg("seg000.ts", 9, 100), seg("seg001.ts", 9, 200)}, true,
         {"seg000.ts", "seg001.ts"}},
        {"one segment being written", {seg("seg000.ts", 9, 100)}, false, {}},
        {"nothing yet", {seg("seg000.ts", 0, 100)}, false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names_of(finished_segments(c.listing, "buffer", "seg", c.final)), c.finished) << c.what;
    }
}

// A saved clip's notice gives its file's length rounded to whole seconds, and says when part of it
// has no sound.
TEST(ClipSavedText, GivesTheLengthRoundedAndSaysWhenTheSoundIsIncomplete) {
    // Halves round up: 4.49 gives 4, 4.5 gives 5 and 9.97 gives 10.
    const std::pair<double, const char*> cases[] = {{4.49, "4"}, {4.5, "5"}, {9.97, "10"}};
    for (const auto& [seconds, shown] : cases) {
        EXPECT_EQ(clip_saved_text(seconds, "Jogo_2024.mp4"), std::string("Clipe salvo (") + shown + " s): Jogo_2024.mp4")
            << seconds;
    }
    EXPECT_EQ(clip_saved_text(12.2, "Jogo_2024.mp4", true), "Clipe salvo (12 s, som incompleto): Jogo_2024.mp4");
}

// A clip's notice names the pause it left out and the picture's hole at the press, in whole seconds (at
// least one), before the note on the sound.
TEST(ClipSavedText, NamesThePauseLeftOutAndThePictureStandingStill) {
    // ClipHoles holds the pause left out, then the seconds the picture stood still; a zero hole is
    // not mentioned. 23.6 rounds to 24, while 0.3 is raised to the minimum of 1. The pause comes
    // before the still picture and the sound note comes last.
    const struct {
        ClipHoles holes;
        bool sound_incomplete;
        const char* text;
    } cases[] = {
        {{23.6, 0}, false, "Clipe salvo (10 s, sem a pausa de 24 s): J.mp4"},
        {{0, 1.7}, false, "Clipe salvo (10 s, imagem parada nos últimos 2 s): J.mp4"},
        {{0, 0.3}, false, "Clipe salvo (10 s, imagem parada nos últimos 1 s): J.mp4"},
        {{4.4, 2.6}, true, "Clipe salvo (10 s, sem a pausa de 4 s, imagem parada nos últimos 3 s, som incompleto): J.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_saved_text(10.2, "J.mp4", c.sound_incomplete, c.holes), c.text);
}

// Only the line containing "Duration:" is searched, so a "start:" inside the echoed path or on a
// Metadata line is ignored. A trailing carriage return does not spoil the number, a negative start
// is kept, and a value that is not a number gives std::nullopt.
TEST(StartTimeFromReport, ReadsTheDurationLineOnly) {
    struct Case {
        const char* name;
        std::string report;
        std::optional<double> start;
    } cases[] = {
        {"plain", "Input #0, mpegts, from 'a.ts':\n  Duration: 00:00:02.00, start: 1.400000, bitrate: 66 kb/s\n", 1.4},
        {"the echoed path holds a start",
         "Input #0, mpegts, from '/clips/start: 9.5, x/seg000.ts':\n  Duration: 00:00:02.00, start: 15.416000, bitrate: 1 kb/s\n",
         15.416},
        {"start is the last field", "  Duration: N/A, start: 2.500000\n", 2.5},
        {"carriage return", "  Duration: 00:00:02.00, start: 0.000000, bitrate: 9 kb/s\r\n", 0.0},
        {"no duration line", "seg000.ts: Invalid data found when processing input\n", std::nullopt},
        {"start only on another line", "  Metadata: start: 3.0\n  Duration: 00:00:01.00, bitrate: 1 kb/s\n",
         std::nullopt},
        {"not a number", "  Duration: 00:00:02.00, start: abc, bitrate: 1 kb/s\n", std::nullopt},
        {"negative", "  Duration: 00:00:02.00, start: -0.021333, bitrate: 1 kb/s\n", -0.021333},
    };
    for (const auto& c : cases) EXPECT_EQ(test::start_time_from_report(c.report), c.start) << c.name;
}

TEST(ConcatInput, JoinsPathsWithForwardSlashes) {
    // Backslashes become forward slashes and paths are joined with "|" after "concat:"; spaces are
    // left as they are, without quoting.
    EXPECT_EQ(concat_input({"C:\\Temp\\buf\\seg000.ts", "C:\\Temp\\buf\\seg001.ts"}),
              "concat:C:/Temp/buf/seg000.ts|C:/Temp/buf/seg001.ts");
    EXPECT_EQ(concat_input({"/tmp/a b/seg000.ts"}), "concat:/tmp/a b/seg000.ts");
}

TEST(TrackTitles, MixThenOneTitlePerSelectedStem) {
    const std::string dash = " \u2014 ";
    const std::int64_t threshold = 1000;
    const std::vector<Stem> game_and_mic{Stem::Game, Stem::Mic};
    const std::vector<Stem> all{Stem::Game, Stem::Chat, Stem::Other, Stem::Mic};
    const std::vector<Stem> game_only{Stem::Game};
    const std::vector<Stem> none{};

    struct Case {
        const char* name;
        std::vector<Stem> stems;
        std::string game;
        std::vector<HeardSource> heard;
        std::vector<std::string> titles;
    } cases[] = {
        {"heard names sorted, microphone a bare label",
         game_and_mic,
         "Dota 2",
         {{"Spotify", Stem::Game, 2000}, {"Discord", Stem::Game, 1000}, {"Voz", Stem::Mic, 5000}},
         {"Mix", "Jogo" + dash + "Discord, Spotify", "Microfone"}},
        {"nothing heard: the game's name", game_only, "Dota 2", {}, {"Mix", "Jogo" + dash + "Dota 2"}},
        {"nothing heard, no game", game_only, "", {}, {"Mix", "Jogo"}},
        {"heard before the threshold is left out", game_only, "Dota 2", {{"Old", Stem::Game, 999}},
         {"Mix", "Jogo" + dash + "Dota 2"}},
        {"the same application twice is listed once",
         all,
         "G",
         {{"Discord", Stem::Chat, 1500}, {"Discord", Stem::Chat, 1600}, {"Spotify", Stem::Other, 1200}},
         {"Mix", "Jogo" + dash + "G", "Chat" + dash + "Discord", "Mídia" + dash + "Spotify", "Microfone"}},
        {"chat and media without names are bare labels", all, "G", {}, {"Mix", "Jogo" + dash + "G", "Chat", "Mídia", "Microfone"}},
        {"no stem selected", none, "G", {}, {"Mix"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(track_titles(c.stems, c.game, threshold, c.heard), c.titles) << c.name;
    }
}

// With audio, the audio's start offset is negated into -itsoffset with four decimals, so 0.5 gives
// -0.5000 and -1.25 gives 1.2500. "-ss 0" then cuts at the video's start. Each title is written
// both as title and as handler_name on its stream. Without audio there is only the video map, with
// no -ss and no titles. Only the exact "mkv" selects matroska; any other container, "MKV"
// included, gets the mp4 tail.
TEST(MuxClipArgs, SoundOffsetTitlesAndContainerForms) {
    using V = std::vector<std::string>;
    const V titles{"Mix", "Microfone"};
    const V title_args{"-metadata:s:a:0", "title=Mix", "-metadata:s:a:0", "handler_name=Mix",
                       "-metadata:s:a:1", "title=Microfone", "-metadata:s:a:1", "handler_name=Microfone"};
    const V mp4_tail{"-bsf:a", "aac_adtstoasc", "-movflags", "+faststart", "-f", "mp4", "out.mp4.part"};
    const V head{"-hide_banner", "-loglevel", "error", "-y", "-dts_delta_threshold", "100000", "-i", "concat:v"};
    auto cat = [](std::initializer_list<V> parts) {
        V out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Case {
        const char* name;
        std::string container;
        std::optional<AudioInput> audio;
        std::string temp;
        V args;
    } cases[] = {
        {"audio starting earlier is moved back and cut at the video's start", "mp4", AudioInput{"concat:a", 0.5},
         "out.mp4.part",
         cat({head, {"-itsoffset", "-0.5000", "-i", "concat:a", "-map", "0:v", "-map", "1:a", "-ss", "0", "-c", "copy"},
              title_args, mp4_tail})},
        {"offset 0", "mp4", AudioInput{"concat:a", 0.0}, "out.mp4.part",
         cat({head, {"-itsoffset", "0.0000", "-i", "concat:a", "-map", "0:v", "-map", "1:a", "-ss", "0", "-c", "copy"},
              title_args, mp4_tail})},
        {"audio starting later is delayed", "mp4", AudioInput{"concat:a", -1.25}, "out.mp4.part",
         cat({head, {"-itsoffset", "1.2500", "-i", "concat:a", "-map", "0:v", "-map", "1:a", "-ss", "0", "-c", "copy"},
              title_args, mp4_tail})},
        {"no sound: no titles", "mp4", std::nullopt, "out.mp4.part", cat({head, {"-map", "0:v", "-c", "copy"}, mp4_tail})},
        {"matroska: no bitstream filter, no faststart", "mkv", AudioInput{"a.ts", 0.25}, "out.mkv.part",
         cat({head, {"-itsoffset", "-0.2500", "-i", "a.ts", "-map", "0:v", "-map", "1:a", "-ss", "0", "-c", "copy"},
              title_args, {"-f", "matroska", "out.mkv.part"}})},
        {"capital MKV is MP4", "MKV", std::nullopt, "out.mp4.part", cat({head, {"-map", "0:v", "-c", "copy"}, mp4_tail})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mux_clip_args(c.container, "concat:v", c.audio, titles, c.temp), c.args) << c.name;
    }
}

}  // namespace
}  // namespace mv
