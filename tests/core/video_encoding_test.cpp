// GCC 12 at -O3 reports a false overlap inside std::string assignment in these fixtures (its bug 105651).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/capture_loop.h"
#include "capture/video.h"
#include "log.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace mv {
namespace {

using platform::EncoderFamily;
using platform::VideoHost;
using platform::VideoSourceKind;

using Args = std::vector<std::string>;

// The value that follows `flag` in an argument list, or "<absent>".
std::string after(const Args& args, const std::string& flag) {
    // Only the first occurrence of `flag` is looked at, so the value after a repeat of the same
    // flag later in the list is never read.
    auto it = std::find(args.begin(), args.end(), flag);
    // A flag that is the last element has no value and yields "<absent>", just like a missing
    // flag.
    return it == args.end() || it + 1 == args.end() ? "<absent>" : *(it + 1);
}

// True when `run` appears as one contiguous, in-order slice of `args`. An empty `run` matches any
// non-empty `args` but not an empty one, because std::search then returns the end.
bool contains(const Args& args, const Args& run) {
    return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

// The table pins exact outputs: 1080p/high/h264 gives 20000 at 60 fps but 11486 at 30, so halving
// the rate does not halve the bitrate. The rows at 0 and 1 fps, a custom 500 and a manual 500 all
// come out at 1000, a floor that automatic, custom and manual modes share.
TEST(VideoBitrate, FollowsResolutionQualityCodecAndRate) {
    struct Case {
        const char* resolution;
        const char* quality;
        const char* codec;
        std::uint32_t fps;
        bool automatic;
        std::uint32_t custom;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"1080p", "high", "h264", 60, true, 0, 20000},
        {"1080p", "high", "h264", 30, true, 0, 11486},
        {"1440p", "very_high", "hevc", 60, true, 0, 33600},
        {"2160p", "low", "av1", 144, true, 0, 29008},
        {"720p", "medium", "h264", 120, true, 0, 10185},
        {"900p", "high", "h264", 60, true, 0, 13000},
        {"native", "anything", "vp9", 60, true, 0, 20000},
        {"1080p", "high", "h264", 0, true, 0, 1000},  // a stored rate of 0 never asks for 0 kbit/s
        {"720p", "low", "av1", 1, true, 0, 1000},
        {"1080p", "custom", "h264", 60, true, 45000, 45000},
        {"1080p", "custom", "h264", 60, true, 500, 1000},
        {"1080p", "high", "h264", 60, false, 500, 1000},
        {"1080p", "high", "h264", 60, false, 12345, 12345},
    };
    // Each case builds a fresh Recording so that fields set for one row cannot carry into the
    // next.
    for (const Case& c : cases) {
        Recording r;
        r.resolution = c.resolution;
        r.quality = c.quality;
        r.codec = c.codec;
        r.fps = c.fps;
        r.bitrate_auto = c.automatic;
        r.bitrate_kbps = c.custom;
        // Rows with automatic on and a named quality set bitrate_kbps to 0 yet get a computed
        // rate, so the stored value is read only for "custom" quality or with automatic off.
        EXPECT_EQ(video_bitrate_kbps(r), c.expected) << c.resolution << " " << c.quality << " " << c.codec << " "
                                                     << c.fps << " auto=" << c.automatic;
    }
}

// The expected wrap counts fit ceil(clip_seconds / 2) + 10 with 2-second segments: 60 gives 30 +
// 10 = 40, 15 gives 8 + 10 = 18, 1 and 2 both give 1 + 10 = 11, and 0 still keeps 10.
TEST(SegmentArgs, WrapCountPatternAndAPercentInTheFolder) {
    struct Case {
        std::uint32_t clip_seconds;
        const char* wrap;
    };
    // The last case expects ceil(4294967295 / 2) + 10 = 2147483648 + 10 = 2147483658, which no
    // longer fits in 32 bits, so the count has to be worked out in a wider type.
    for (const Case& c : {Case{60, "40"}, Case{15, "18"}, Case{0, "10"}, Case{1, "11"}, Case{2, "11"},
                          Case{4294967295u, "2147483658"}}) {
        Args args;
        segment_args(args, c.clip_seconds, "buf", "seg");
        // Without a SegmentRun the list has no -segment_start_number and an offset of 0.000000.
        // The output pattern is the folder joined with the prefix, followed by a three-digit
        // counter.
        const Args expected = {"-f", "segment", "-segment_time", "2", "-segment_format", "mpegts",
                               "-segment_wrap", c.wrap, "-reset_timestamps", "0", "-initial_offset", "0.000000",
                               "-avoid_negative_ts", "disabled", "-segment_format_options",
                               "avoid_negative_ts=disabled",
                               platform::path_join("buf", "seg") + "%03d.ts"};
        EXPECT_EQ(args, expected) << c.clip_seconds;
    }
    // A leading argument shows that segment_args appends to the list instead of replacing it.
    Args args = {"-x"};
    segment_args(args, 60, platform::path_join("C:100% games", "b%d"), "aud");
    // The one existing element plus the 17 appended ones.
    ASSERT_EQ(args.size(), 18u) << "appends to what is there";
    // Each percent sign in the folder and prefix is doubled so that the muxer does not read it as
    // part of the pattern, while the appended %03d stays single.
    EXPECT_EQ(args.back(), platform::path_join(platform::path_join("C:100%% games", "b%%d"), "aud") + "%03d.ts");
}

// A run started later in the session goes on where the ring stood, cuts on its own clock and has the
// muxer move its timestamps onto the session timeline.
TEST(SegmentArgs, ALaterRunContinuesTheRingAndTheTimeline) {
    Args args;
    // SegmentRun{14, 101.25, true} shows up as start number 14, an offset of 101.250000 and
    // flush_packets=1. A 10-second clip gives a wrap of 5 + 10 = 15.
    segment_args(args, 10, "buf", "aud", SegmentRun{14, 101.25, true});
    const Args expected = {"-f", "segment", "-segment_time", "2", "-segment_format", "mpegts", "-segment_wrap", "15",
                           "-reset_timestamps", "0", "-segment_start_number", "14", "-initial_offset", "101.250000",
                           "-avoid_negative_ts", "disabled", "-segment_format_options",
                           "avoid_negative_ts=disabled:flush_packets=1", platform::path_join("buf", "aud") + "%03d.ts"};
    EXPECT_EQ(args, expected);
}

// Each list holds the codec's encoder for the preferred vendor, then the platform fallback for
// that codec, then the same two for h264. "auto" and an unknown preference such as "whatever" try
// nvenc, amf and qsv in that order, and duplicates stay, as the h264 rows show.
TEST(EncoderChoice, CandidatesByCodecPreferenceAndSystem) {
    struct Case {
        const char* codec;
        const char* preference;
        EncoderFamily family;
        Args expected;
    };
    const auto win = EncoderFamily::windows_hardware;
    const auto lin = EncoderFamily::linux_software;
    // "HEVC" in capitals yields only h264 encoders, so codec names are matched as written. The
    // Linux rows ignore the preference and give one software encoder per codec, followed by
    // libx264.
    const Case cases[] = {
        {"hevc", "nvenc", win, {"hevc_nvenc", "hevc_mf", "h264_nvenc", "h264_mf"}},
        {"av1", "amf", win, {"av1_amf", "av1_mf", "h264_amf", "h264_mf"}},
        {"h264", "qsv", win, {"h264_qsv", "h264_mf", "h264_qsv", "h264_mf"}},
        {"h264", "software", win, {"h264_mf", "h264_mf"}},
        {"HEVC", "auto", win,
         {"h264_nvenc", "h264_amf", "h264_qsv", "h264_mf", "h264_nvenc", "h264_amf", "h264_qsv", "h264_mf"}},
        {"av1", "whatever", win,
         {"av1_nvenc", "av1_amf", "av1_qsv", "av1_mf", "h264_nvenc", "h264_amf", "h264_qsv", "h264_mf"}},
        {"hevc", "nvenc", lin, {"libx265", "libx264"}},
        {"av1", "auto", lin, {"libsvtav1", "libx264"}},
        {"h264", "software", lin, {"libx264", "libx264"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encoder_candidates(c.codec, c.preference, c.family), c.expected) << c.codec << "/" << c.preference;
    }
    // For each family, this is the last entry of every list above.
    EXPECT_EQ(fallback_encoder(win), "h264_mf");
    EXPECT_EQ(fallback_encoder(lin), "libx264");
}

// Media Foundation encoders get -hw_encoding 1 for every preference except "software"; in these
// rows, the other encoders' options depend only on the encoder name.
TEST(EncoderChoice, BackendOptionsByEncoderAndPreference) {
    struct Case {
        const char* encoder;
        const char* preference;
        Args expected;
    };
    // The nvenc rate control also disables B-frames and forces IDR keyframes.
    const Case cases[] = {
        {"hevc_nvenc", "auto", {"-preset", "p4", "-tune", "hq", "-rc", "cbr", "-bf", "0", "-forced-idr", "1"}},
        {"h264_amf", "amf", {"-quality", "balanced", "-rc", "cbr"}},
        {"av1_qsv", "qsv", {"-preset", "faster"}},
        {"h264_mf", "auto", {"-hw_encoding", "1", "-rate_control", "cbr"}},
        {"h264_mf", "nvenc", {"-hw_encoding", "1", "-rate_control", "cbr"}},
        // A machine without a hardware transform must still encode when software is asked for.
        {"h264_mf", "software", {"-rate_control", "cbr"}},
        {"libx264", "auto", {"-preset", "veryfast", "-tune", "zerolatency", "-sc_threshold", "0"}},
        {"libx265", "auto", {"-preset", "ultrafast", "-tune", "zerolatency"}},
        {"libsvtav1", "software", {"-preset", "12", "-svtav1-params", "pred-struct=1"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(backend_options(c.encoder, c.preference), c.expected) << c.encoder << "/" << c.preference;
    }
}

// Records every probe and answers yes for the encoders it is told work.
struct FakeProbe {
    // Encoder names for which the probe answers true.
    std::vector<std::string> working;
    // Every argument list the probe was called with, in call order.
    std::vector<Args> seen;
    // The returned function holds `this`, so the FakeProbe must outlive every call made through
    // it.
    EncoderProbe fn() {
        return [this](const Args& argv) {
            seen.push_back(argv);
            // A probe passes when the value after -c:v is listed in `working`; all other arguments
            // are ignored.
            return std::find(working.begin(), working.end(), after(argv, "-c:v")) != working.end();
        };
    }
    // The encoder that each recorded probe asked for, which gives the probe order.
    std::vector<std::string> encoders() const {
        std::vector<std::string> out;
        for (const Args& a : seen) out.push_back(after(a, "-c:v"));
        return out;
    }
};

// choose_encoder caches its answer per codec and preference for the life of the process. For that
// reason the test uses a preference string that no other test uses and clears its entries with
// forget_encoder.
TEST(EncoderChoice, ProbesInOrderCachesAndForgets) {
    test::ScopedAppEnv env;  // the choice is logged
    const auto win = EncoderFamily::windows_hardware;
    // Unique keys: the cache lives for the whole test program.
    const std::string codec = "hevc";
    // As an unknown preference, this gets the all-vendor order, which is why the probes below run
    // nvenc, amf, then qsv.
    const std::string preference = "nvenc-probe-order";

    FakeProbe none;
    // When no probe passes, every candidate is tried and the family's fallback is returned anyway.
    EXPECT_EQ(choose_encoder("ff", codec, "nvenc", win, none.fn()), "h264_mf") << "nothing works";
    EXPECT_EQ(none.encoders(), (Args{"hevc_nvenc", "hevc_mf", "h264_nvenc", "h264_mf"}));
    EXPECT_TRUE(test::log_has("encoder escolhido: h264_mf"));
    // Clears whatever that run stored under ("hevc", "nvenc").
    forget_encoder(codec, "nvenc");

    // h264_amf works but comes after hevc_qsv in the candidate order, so hevc_qsv wins and
    // h264_amf is never probed.
    FakeProbe probe{{"h264_amf", "hevc_qsv"}, {}};
    EXPECT_EQ(choose_encoder("ff", codec, preference, win, probe.fn()), "hevc_qsv");
    EXPECT_EQ(probe.encoders(), (Args{"hevc_nvenc", "hevc_amf", "hevc_qsv"})) << "the first success ends the probes";
    // The probe command starts with the FFmpeg path passed as the first argument. It then encodes
    // a short black lavfi picture with the candidate encoder.
    const Args& first = probe.seen.front();
    EXPECT_EQ(Args(first.begin(), first.begin() + 10),
              (Args{"ff", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=black:s=640x360:d=0.2",
                    "-c:v", "hevc_nvenc"}));
    // The output goes to the null muxer, so a probe writes no file.
    EXPECT_EQ(Args(first.end() - 3, first.end()), (Args{"-f", "null", "-"}));
    EXPECT_TRUE(contains(first, backend_options("hevc_nvenc", preference))) << "probed with the run's own options";

    // A snapshot of the log, used to show that the cached call adds nothing to it.
    const std::string log_before = test::read_text(log_path());
    FakeProbe again{{"hevc_nvenc"}, {}};
    EXPECT_EQ(choose_encoder("ff", codec, preference, win, again.fn()), "hevc_qsv");
    // The cached answer wins even though this probe would now accept hevc_nvenc.
    EXPECT_TRUE(again.seen.empty()) << "a cached choice is not probed again";
    EXPECT_EQ(test::read_text(log_path()), log_before) << "nor logged again";

    // After forgetting, the first candidate passes, so exactly one probe runs.
    forget_encoder(codec, preference);
    EXPECT_EQ(choose_encoder("ff", codec, preference, win, again.fn()), "hevc_nvenc");
    EXPECT_EQ(again.seen.size(), 1u);
    // Clears the cache so that later tests in this process start without this choice.
    forget_encoder(codec, preference);
}

// Checks that the Media Foundation probe carries -hw_encoding 1 for "auto" and not for "software",
// matching what backend_options gives the run for the same preference.
TEST(EncoderChoice, MediaFoundationProbeMatchesTheRunForEachPreference) {
    test::ScopedAppEnv env;
    for (const char* preference : {"software", "auto"}) {
        FakeProbe probe;
        // Forgetting first makes the probes run, since a cached entry would be returned without
        // any.
        forget_encoder("h264", preference);  // a choice an earlier capture in this process cached
        choose_encoder("ff", "h264", preference, EncoderFamily::windows_hardware, probe.fn());
        forget_encoder("h264", preference);
        ASSERT_FALSE(probe.seen.empty()) << preference;
        // No probe passes, so every candidate is tried. The last one probed is h264_mf, which ends
        // both lists.
        const Args& mf = probe.seen.back();
        ASSERT_EQ(after(mf, "-c:v"), "h264_mf");
        const bool forced = contains(mf, {"-hw_encoding", "1"});
        EXPECT_EQ(forced, std::string(preference) != "software") << preference;
        EXPECT_TRUE(contains(mf, {"-rate_control", "cbr"})) << preference;
    }
}

// The shared input of the command tests: one recording and a run that points at it.
struct ArgsFixture {
    Recording recording;
    VideoRun run;
    // The encoder can be swapped per case; everything else stays fixed.
    explicit ArgsFixture(std::string encoder = "h264_nvenc") {
        recording.clip_seconds = 60;
        // This origin, in microseconds, is the number subtracted in the stamp filters below.
        run.clock_origin_us = 1700000000123456;
        run.fps = 60;
        run.encoder = std::move(encoder);
        // `run` holds a pointer to `recording`, so a copied or moved fixture's run would still
        // point at the original's recording.
        run.recording = &recording;
        run.buffer_dir = "B";
        // This handle appears as hwnd=65810 for window capture and as -window_id 65810 for
        // x11grab.
        run.target.window = 65810;
    }
};

// The capture filters stamp each frame as they produce it; x11grab's frames carry their grab time.
const std::string kStamp =
    ",settb=AVTB,setpts=if(eq(N\\,0)\\,RTCTIME-1700000000123456\\,PREV_OUTPTS+PTS-PREV_INPTS)";
// Rebases x11grab's timestamps, read in microseconds as PTS*TB*1000000, onto the run's origin and
// back into the stream's time base.
const std::string kX11Stamp = "setpts=(PTS*TB*1000000-1700000000123456)/(TB*1000000)";
// x11grab's frames on the steps of the rate from the first one, at most one frame a step.
const std::string kX11Steps = ",setpts=STARTPTS+round(round((PTS-STARTPTS)*TB*60)/(60*TB))"
                              ",select=isnan(prev_selected_pts)+gt(pts\\,prev_selected_pts)";

// At 60 fps, -g is 120, two seconds of frames. The 20000k rate also sets -maxrate, and -bufsize is
// twice it. The keyframe gap of 1.991667 equals 2 - 0.5/60, two seconds less half a frame period
// at 60 fps.
TEST(VideoArgs, WholeCommandOfAWindowOnTheGpuPath) {
    ArgsFixture f;
    VideoHost host{VideoSourceKind::windows_capture, EncoderFamily::windows_hardware, "", 1080};
    Args expected = {"-hide_banner", "-loglevel", "warning", "-nostats", "-copyts", "-f", "lavfi", "-i",
                     "gfxcapture=hwnd=65810:max_framerate=60:capture_cursor=0:capture_border=0" + kStamp,
                     "-map", "0:v", "-fps_mode:v", "vfr", "-enc_time_base:v", "1/1000000", "-c:v", "h264_nvenc",
                     "-preset", "p4", "-tune", "hq", "-rc", "cbr", "-bf", "0", "-forced-idr", "1", "-b:v", "20000k",
                     "-maxrate", "20000k", "-bufsize", "40000k", "-g", "120", "-force_key_frames",
                     "expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+1.991667))"};
    // The command ends with the same segment arguments that segment_args produces for clip 60,
    // folder "B" and prefix "seg".
    segment_args(expected, 60, "B", "seg", SegmentRun{0, 0.0, true});
    EXPECT_EQ(video_ffmpeg_args(f.run, host), expected);
}

TEST(VideoArgs, ARestartedRunStampsItsOwnClockAndTheMuxerTheSessionTime) {
    ArgsFixture f;
    f.run.segments = SegmentRun{7, 64.5, false};
    VideoHost host{VideoSourceKind::windows_capture, EncoderFamily::windows_hardware, "", 1080};
    const Args args = video_ffmpeg_args(f.run, host);
    // Like after(), but it returns an empty string for a missing or trailing key.
    const auto at = [&](const std::string& key) {
        const auto it = std::find(args.begin(), args.end(), key);
        return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
    };
    EXPECT_EQ(at("-i"), "gfxcapture=hwnd=65810:max_framerate=60:capture_cursor=0:capture_border=0" + kStamp)
        << "the first frame counts from the run's own origin";
    // Because -copyts is followed directly by -f, it is a bare flag placed before the input.
    EXPECT_EQ(at("-copyts"), "-f") << "the stamps are kept as they are";
    EXPECT_EQ(at("-force_key_frames"), "expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+1.991667))")
        << "2 s after the last keyframe, not at the run clock's 2-second marks";
    // The start number and offset come from run.segments. The format options still carry
    // flush_packets=1 even though this SegmentRun's third field is false.
    EXPECT_EQ(at("-segment_start_number"), "7");
    EXPECT_EQ(at("-initial_offset"), "64.500000");
    EXPECT_EQ(at("-segment_format_options"), "avoid_negative_ts=disabled:flush_packets=1")
        << "every frame reaches its segment at once";
}

TEST(VideoArgs, SourcesBySystemTargetRateAndCursor) {
    struct Case {
        VideoSourceKind kind;
        bool monitor;
        std::uint32_t fps;
        bool cursor;
        Args source;  // everything between "-copyts" and "-vf"
    };
    const Case cases[] = {
        {VideoSourceKind::windows_capture, false, 144, true,
         {"-f", "lavfi", "-i", "gfxcapture=hwnd=65810:max_framerate=144:capture_cursor=1:capture_border=0" + kStamp}},
        {VideoSourceKind::windows_capture, true, 30, false,
         {"-f", "lavfi", "-i", "ddagrab=output_idx=0:framerate=30:draw_mouse=0" + kStamp}},
        {VideoSourceKind::x11, false, 60, true,
         {"-f", "x11grab", "-framerate", "60", "-draw_mouse", "1", "-window_id", "65810", "-i", ":7"}},
        {VideoSourceKind::x11, true, 10, false, {"-f", "x11grab", "-framerate", "10", "-draw_mouse", "0", "-i", ":7"}},
        {VideoSourceKind::synthetic, false, 24, false,
         {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=24,realtime" + kStamp}},
        {VideoSourceKind::synthetic, true, 24, true, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=24,realtime" + kStamp}},
    };
    for (const Case& c : cases) {
        ArgsFixture f;
        f.run.target.monitor = c.monitor;
        f.run.fps = c.fps;
        f.run.cursor = c.cursor;
        // The x11 cases take their display ":7" from the host and the synthetic ones take its
        // 320x180 size. The synthetic source ignores both monitor and cursor.
        VideoHost host{c.kind, EncoderFamily::windows_hardware, ":7", 1080, 320, 180};
        const Args args = video_ffmpeg_args(f.run, host);
        // The source part ends at -vf when a filter chain follows, or at -map when none does, as
        // on the window-capture nvenc path.
        const auto vf = std::find_if(args.begin(), args.end(), [](const std::string& a) { return a == "-vf" || a == "-map"; });
        ASSERT_NE(vf, args.end());
        // Skips the five leading arguments: -hide_banner, -loglevel, warning, -nostats and
        // -copyts.
        EXPECT_EQ(Args(args.begin() + 5, vf), c.source) << static_cast<int>(c.kind) << " monitor=" << c.monitor;
        // The keyframe group is two seconds of frames at the run's rate.
        EXPECT_EQ(after(args, "-g"), std::to_string(2 * c.fps));
        // Every source's frames reach the encoder in microseconds, never at a rate guessed from the first ones.
        EXPECT_EQ(after(args, "-enc_time_base:v"), "1/1000000");
    }
}

TEST(VideoArgs, FilterChainByEncoderScalingFallbackAndSystem) {
    struct Case {
        const char* what;
        VideoSourceKind kind;
        const char* encoder;
        const char* resolution;
        std::optional<int> display_height;
        bool gpu_allowed;
        std::string chain;  // the output's filters; empty: no "-vf" at all
    };
    const auto win = VideoSourceKind::windows_capture;
    // Scaling appears only when the target height is below a known display height or the display
    // height is unknown. "native" does not scale, and amf at 1440p on a 1080 display shows that
    // nothing is scaled up. amf, qsv and mf, and any encoder with the GPU disallowed, get
    // hwdownload and bgra before nv12.
    const Case cases[] = {
        {"nvenc at display height", win, "h264_nvenc", "1080p", 1080, true, ""},
        {"amf below a taller display", win, "hevc_amf", "1080p", 1440, true,
         "hwdownload,format=bgra,scale=-2:1080,format=nv12"},
        {"amf on a smaller display", win, "hevc_amf", "1440p", 1080, true, ""},
        {"amf when the display is unknown", win, "hevc_amf", "720p", std::nullopt, true,
         "hwdownload,format=bgra,scale=-2:720,format=nv12"},
        {"native never scales", win, "h264_nvenc", "native", std::nullopt, true, ""},
        {"forced cpu chain", win, "h264_nvenc", "1080p", 1080, false, "hwdownload,format=bgra,format=nv12"},
        {"qsv goes through memory", win, "h264_qsv", "2160p", 2160, true, "hwdownload,format=bgra,format=nv12"},
        {"mf scales", win, "h264_mf", "900p", 1080, true, "hwdownload,format=bgra,scale=-2:900,format=nv12"},
        {"x11 frames are in memory already", VideoSourceKind::x11, "libx264", "720p", 1080, true,
         kX11Stamp + kX11Steps + ",scale=-2:720,format=nv12"},
        {"synthetic at its own height", VideoSourceKind::synthetic, "libx264", "1080p", 1080, false, "format=nv12"},
    };
    for (const Case& c : cases) {
        ArgsFixture f(c.encoder);
        f.recording.resolution = c.resolution;
        f.run.gpu_allowed = c.gpu_allowed;
        VideoHost host{c.kind, EncoderFamily::windows_hardware, ":0", c.display_height};
        const Args args = video_ffmpeg_args(f.run, host);
        // An empty chain in the table means the command must have no -vf at all, which shows up as
        // "<absent>".
        EXPECT_EQ(after(args, "-vf"), c.chain.empty() ? "<absent>" : c.chain) << c.what;
        EXPECT_EQ(after(args, "-c:v"), c.encoder) << c.what;
        // The backend options follow the recording's encoder preference as well as the chosen
        // encoder.
        EXPECT_TRUE(contains(args, backend_options(c.encoder, f.recording.encoder))) << c.what;
    }
}

TEST(VideoArgs, BitrateFollowsTheStoredRateWhileCaptureUsesTheClampedOne) {
    ArgsFixture f;
    f.recording.fps = 1000;
    // A stored 1000 fps is clamped to 240 for capture, while 0 and 10 both clamp to 10.
    f.run.fps = clamp_capture_fps(f.recording.fps);
    const Args args = video_ffmpeg_args(f.run, VideoHost{});
    // The bitrate is worked out from the stored 1000 fps, not from the 240 used for capture.
    const std::string kbps = std::to_string(video_bitrate_kbps(f.recording));
    EXPECT_EQ(f.run.fps, 240u);
    // 2 * 240 = 480.
    EXPECT_EQ(after(args, "-g"), "480");
    EXPECT_EQ(after(args, "-b:v"), kbps + "k");
    EXPECT_EQ(after(args, "-maxrate"), kbps + "k");
    // The buffer size is twice the rate.
    EXPECT_EQ(after(args, "-bufsize"), std::to_string(2 * std::stoul(kbps)) + "k");
    EXPECT_EQ(clamp_capture_fps(0), 10u);
    EXPECT_EQ(clamp_capture_fps(10), 10u);
}

TEST(CaptureLoopParts, GameWindowIsTheLargestLargeEnoughOne) {
    using W = platform::TopLevelWindow;
    struct Case {
        const char* what;
        std::vector<W> windows;
        std::optional<std::uint64_t> expected;
    };
    // The rows put the bar at 320*240 = 76800: 320*239 = 76480 falls short and 300*300 = 90000
    // passes. When even the largest window is under the bar, nothing is picked, and ties go to the
    // earlier window in the list.
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"one pixel row short", {{1, 320 * 239}}, std::nullopt},
        {"exactly 320x240", {{1, 320 * 240}}, 1},
        {"300x300", {{1, 300 * 300}}, 1},
        {"largest wins", {{1, 100000}, {2, 2000000}, {3, 90000}}, 2},
        {"first of equals", {{4, 2000000}, {5, 2000000}}, 4},
        {"a small largest", {{1, 100}, {2, 200}}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = pick_game_window(c.windows);
        EXPECT_EQ(got ? std::optional<std::uint64_t>(got->handle) : std::nullopt, c.expected) << c.what;
    }
}

TEST(CaptureLoopParts, ExitStatusAndLastLogLines) {
    EXPECT_EQ(exit_status_text(0), "exit code: 0");
    EXPECT_EQ(exit_status_text(1), "exit code: 1");
    // Codes that are negative as int are printed in lowercase hex and the others in decimal, so
    // 0x7FFFFFFF still prints as 2147483647.
    EXPECT_EQ(exit_status_text(static_cast<int>(0xC0000005u)), "exit code: 0xc0000005");
    EXPECT_EQ(exit_status_text(static_cast<int>(0x80000000u)), "exit code: 0x80000000");
    EXPECT_EQ(exit_status_text(0x7FFFFFFF), "exit code: 2147483647");

    // Empty input gives empty output.
    EXPECT_EQ(last_log_lines(""), "");
    // Lines come newest first, at most four, joined by " | ". A trailing newline adds no empty
    // line.
    EXPECT_EQ(last_log_lines("a\nb\nc\nd\ne\n"), "e | d | c | b");
    // The \r of \r\n endings is stripped along with the \n.
    EXPECT_EQ(last_log_lines("a\r\nb\r\n"), "b | a");
    EXPECT_EQ(last_log_lines("one"), "one");
    EXPECT_EQ(last_log_lines("a\n\nb\n"), "b |  | a") << "an empty line inside counts";
}

}  // namespace
}  // namespace mv
