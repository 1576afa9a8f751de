/*
 * Tests how audio_ffmpeg_args and selected_stems turn a Recording into an ffmpeg command line. The
 * first test checks how the chosen stems shape the command: which outputs are mapped, the bitrate
 * of each, and which taps end in anullsink. Another test fixes the whole command for the default
 * Recording. The rest check the session offset, the segment start number, the segment wrap and the
 * escaping of '%' in the folder.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/audio_capture.h"
#include "platform/fs.h"

namespace mv {
namespace {

// Only the four audio flags are set; every other Recording field keeps its default.
Recording with_stems(bool game, bool chat, bool other, bool mic) {
    Recording r;
    r.audio_game = game;
    r.audio_chat = chat;
    r.audio_other = other;
    r.audio_mic = mic;
    return r;
}

// Collects the value after each occurrence of flag, so a repeated flag such as -map yields all its
// values in order. The i + 1 bound skips a flag that is the last argument, and an empty list gives
// an empty result.
std::vector<std::string> after(const std::vector<std::string>& args, const std::string& flag) {
    std::vector<std::string> values;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == flag) values.push_back(args[i + 1]);
    return values;
}

// at(0) throws if no -filter_complex is present, so the test fails instead of reading past the
// end.
std::string graph_of(const std::vector<std::string>& args) { return after(args, "-filter_complex").at(0); }

// The microphone chain is expected only on the fourth split, the one panned from channels 6 and 7.
const std::string kMic =
    "highpass=f=80,afftdn=nr=12:nf=-45:tn=1,acompressor=threshold=-22dB:ratio=3:attack=5:release=120:makeup=3dB,"
    "alimiter=limit=0.97:level=0";

TEST(AudioArgs, StemsMapsBitratesAndSinksFollowTheSelection) {
    struct Case {
        Recording recording;
        std::vector<Stem> stems;
        std::vector<std::string> maps;
        std::string sinks;  // the graph's tail after [mix]
    };
    // Recording{} selects game, chat and mic, so only [t2] is sunk. With no stems selected, only
    // [mix] is mapped and all four taps are sunk.
    const Case cases[] = {
        {with_stems(false, false, false, false), {}, {"[mix]"},
         ";[t0]anullsink;[t1]anullsink;[t2]anullsink;[t3]anullsink"},
        {with_stems(false, false, false, true), {Stem::Mic}, {"[mix]", "[t3]"},
         ";[t0]anullsink;[t1]anullsink;[t2]anullsink"},
        {Recording{}, {Stem::Game, Stem::Chat, Stem::Mic}, {"[mix]", "[t0]", "[t1]", "[t3]"}, ";[t2]anullsink"},
        {with_stems(true, true, true, true), {Stem::Game, Stem::Chat, Stem::Other, Stem::Mic},
         {"[mix]", "[t0]", "[t1]", "[t2]", "[t3]"}, ""},
        {with_stems(false, true, true, false), {Stem::Chat, Stem::Other}, {"[mix]", "[t1]", "[t2]"},
         ";[t0]anullsink;[t3]anullsink"},
    };
    for (const Case& c : cases) {
        // The map counts 1, 2, 4, 5 and 3 differ, so the count alone identifies the failing case.
        SCOPED_TRACE(c.maps.size());
        EXPECT_EQ(selected_stems(c.recording), c.stems);
        const auto args = audio_ffmpeg_args(c.recording, "buf", 0.0);
        EXPECT_EQ(after(args, "-map"), c.maps);
        EXPECT_EQ(after(args, "-b:a:0"), std::vector<std::string>{"320k"});
        // Output 0 is the mix at 320k, and outputs 1 to n are one per stem at 192k. With two
        // stems, for example, -b:a:3 and -b:a:4 must be absent.
        for (std::size_t k = 1; k <= 4; ++k) {
            const auto rate = after(args, "-b:a:" + std::to_string(k));
            EXPECT_EQ(rate, k <= c.stems.size() ? std::vector<std::string>{"192k"} : std::vector<std::string>{});
        }
        const std::string graph = graph_of(args);
        const std::string mix = "alimiter=limit=0.97:level=0:attack=2:release=60[mix]";
        ASSERT_NE(graph.find(mix), std::string::npos);
        // The tail after [mix] lists an anullsink for each unselected tap. It is empty when all
        // four are selected.
        EXPECT_EQ(graph.substr(graph.find(mix) + mix.size()), c.sinks);
    }
}

TEST(AudioArgs, WholeCommandForTheDefaults) {
    Recording r;
    r.clip_seconds = 61;
    const std::string dir = platform::path_join("tmp", "mirevolt-buffer");
    const std::vector<std::string> expected = {
        "-hide_banner", "-loglevel", "warning", "-nostats", "-f", "f32le", "-ar", "48000", "-ac", "8", "-i", "pipe:0",
        "-filter_complex",
        "[0:a]asplit=4[s0][s1][s2][s3]"
        ";[s0]pan=stereo|c0=c0|c1=c1,asplit=2[x0][t0]"
        ";[s1]pan=stereo|c0=c2|c1=c3,asplit=2[x1][t1]"
        ";[s2]pan=stereo|c0=c4|c1=c5,asplit=2[x2][t2]"
        ";[s3]pan=stereo|c0=c6|c1=c7," + kMic + ",asplit=2[x3][t3]"
        ";[x0][x1][x2][x3]amix=inputs=4:normalize=0:duration=longest,alimiter=limit=0.97:level=0:attack=2:release=60[mix]"
        ";[t2]anullsink",
        "-map", "[mix]", "-map", "[t0]", "-map", "[t1]", "-map", "[t3]",
        "-c:a", "aac", "-aac_coder", "fast", "-aac_ms", "0", "-aac_is", "0", "-aac_pns", "0", "-aac_tns", "0",
        "-ar", "48000", "-cutoff", "20000", "-b:a:0", "320k", "-b:a:1", "192k", "-b:a:2", "192k",
        "-b:a:3", "192k",
        "-f", "segment", "-segment_time", "2", "-segment_format", "mpegts", "-segment_wrap", "41",
        "-reset_timestamps", "0", "-initial_offset", "1.500000", "-avoid_negative_ts", "disabled",
        "-segment_format_options", "avoid_negative_ts=disabled:flush_packets=1",
        platform::path_join(dir, "aud%03d.ts")};
    // With clip_seconds 61 the wrap is 41, and the 1.5 s offset is printed with six decimals.
    EXPECT_EQ(audio_ffmpeg_args(r, dir, 1.5), expected);
}

// The session offset reaches the segment muxer, never the timestamps inside the graph: shifting them
// there makes the muxer cut a tiny segment per packet after a late restart.
TEST(AudioArgs, OffsetGoesToTheSegmentMuxer) {
    struct Case {
        double offset;
        const char* text;
    };
    // 1800.0000004 shows the offset is rounded to six decimals, not printed in full.
    for (Case c : {Case{0.0, "0.000000"}, Case{1.5, "1.500000"}, Case{1800.0000004, "1800.000000"}}) {
        const auto args = audio_ffmpeg_args(Recording{}, "b", c.offset);
        EXPECT_EQ(after(args, "-initial_offset"), std::vector<std::string>{c.text});
        EXPECT_EQ(graph_of(args).find("asetpts"), std::string::npos);
        EXPECT_EQ(after(args, "-segment_start_number"), std::vector<std::string>{});
    }
    // A restarted run goes on where the ring stood.
    EXPECT_EQ(after(audio_ffmpeg_args(Recording{}, "b", 30.0, 12), "-segment_start_number"),
              std::vector<std::string>{"12"});
}

TEST(AudioArgs, SegmentWrapAndPercentInTheFolder) {
    struct Case {
        std::uint32_t clip_seconds;
        const char* wrap;
    };
    // The expected wraps fit ceil(clip_seconds / 2) + 10, for example 60 gives 30 + 10 = 40. The
    // largest uint32 checks that this sum does not wrap to a small number.
    for (Case c : {Case{0, "10"}, Case{1, "11"}, Case{60, "40"}, Case{4294967295u, "2147483658"}}) {
        Recording r;
        r.clip_seconds = c.clip_seconds;
        EXPECT_EQ(after(audio_ffmpeg_args(r, "b", 0), "-segment_wrap"), std::vector<std::string>{c.wrap});
    }
    // The folder's '%' is doubled because the segment muxer reads the output name as a pattern, as
    // in aud%03d.
    const auto args = audio_ffmpeg_args(Recording{}, "100% jogo", 0);
    EXPECT_EQ(args.back(), platform::path_join("100%% jogo", "aud%03d.ts"));
}

}  // namespace
}  // namespace mv
