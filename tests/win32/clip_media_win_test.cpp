/*
 * Runs the clip commands against a real Windows FFmpeg reached through a Z: drive path. It builds
 * a two-second clip with one video and two named audio streams. clip_info must then report its
 * size, rate and track names, and clip_thumb must write a thumbnail for a name holding "%d" or
 * close to the name-length limit. clip_trim and clip_share must pick a free output name that still
 * fits in one folder entry. set_library_ffmpeg points the commands at that FFmpeg, and the Reset
 * guard clears it however the test ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "clips/clips.h"
#include "clips/media.h"
#include "json/value.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/command_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

// Flips slashes and prefixes the drive, so /opt/ff/ffmpeg.exe becomes Z:\opt\ff\ffmpeg.exe.
std::string windows_path(std::string unix_path) {
    std::replace(unix_path.begin(), unix_path.end(), '/', '\\');
    return "Z:" + unix_path;
}

// Gives an empty path when the answer is not a JSON string, so the file checks below fail instead
// of throwing.
std::string answer_path(const test::CommandAnswerSeen& seen) {
    auto v = json::parse_value(seen.text);
    return v.ok() && v->kind() == json::Value::Kind::string ? v->string() : std::string();
}

// The Windows side of the clip commands with the static Windows FFmpeg: the probe read through the
// joined standard error pipe, thumbnails under a "%d" name and a 240-byte name, and a cut moved into
// a free name.
TEST(ClipMediaWin, InformationThumbnailAndCutThroughTheWindowsProcessLayer) {
    const std::string ffmpeg = windows_path(MV_WIN_FFMPEG);
    ASSERT_TRUE(platform::is_file(ffmpeg)) << ffmpeg << ": run scripts/setup";
    test::CommandBench bench;
    set_library_ffmpeg(ffmpeg);
    struct Reset {
        ~Reset() { set_library_ffmpeg(std::nullopt); }
    } reset;
    const std::string clip = bench.in_clips({"Jogo, o retorno", "placar 100%d.mp4"});
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(clip)));
    platform::ProcessOptions make;
    // Stream 0 is a 160x120, 25 fps test pattern, and streams 1 and 2 are sine tones tagged Mix
    // and Jogo: the values clip_info must report back.
    make.argv = {ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=2", "-f", "lavfi", "-i",
                 "sine=d=2", "-f", "lavfi", "-i", "sine=f=880:d=2", "-map", "0:v", "-map", "1:a", "-map", "2:a",
                 "-c:v", "mpeg4", "-c:a", "aac", "-metadata:s:a:0", "handler_name=Mix", "-metadata:s:a:1",
                 "handler_name=Jogo", clip};
    auto made = platform::start_process(make);
    ASSERT_TRUE(made.ok()) << made.error();
    ASSERT_EQ(made->wait_for(120s), 0);

    auto seen = bench.call("clip_info", test::path_args(clip));
    ASSERT_TRUE(seen.ok) << seen.text;
    EXPECT_NE(seen.text.find(R"("width":160,"height":120,"fps":25.0,)"), std::string::npos) << seen.text;
    EXPECT_NE(seen.text.find(R"("audio_tracks":["Mix","Jogo"])"), std::string::npos) << seen.text;
    EXPECT_EQ(seen.text.find(R"("duration":0.0)"), std::string::npos) << seen.text;

    seen = bench.call("clip_thumb", test::path_args(clip));
    ASSERT_TRUE(seen.ok) << seen.text;
    // The thumbnail name joins the game folder and the file name with "~_" under .thumbs/v3.
    EXPECT_EQ(answer_path(seen), bench.in_clips({".thumbs", "v3", "Jogo, o retorno~_placar 100%d.mp4.jpg"}));
    EXPECT_GT(platform::file_size(answer_path(seen)).value_or(0), 0u);

    // A 240-byte name in a game folder: the preview key passes what one name may hold, and is cut.
    std::string long_name = "Counter-Strike 2_2025-03-01_20-15-03_";
    while (long_name.size() + 2 <= 236) long_name += "é";
    while (long_name.size() < 236) long_name += 'x';
    // Each é adds two UTF-8 bytes while two more fit, then x pads the name to 236 bytes, so with
    // ".mp4" it is 240.
    const std::string long_clip = bench.in_clips({"Counter-Strike 2", long_name + ".mp4"});
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(long_clip)));
    ASSERT_TRUE(platform::copy_file(clip, long_clip));
    seen = bench.call("clip_thumb", test::path_args(long_clip));
    ASSERT_TRUE(seen.ok) << seen.text;
    // However long the key grows, the thumbnail's own name must be cut to fit one 255-byte entry.
    EXPECT_LE(platform::path_file_name(answer_path(seen)).size(), 255u);
    EXPECT_GT(platform::file_size(answer_path(seen)).value_or(0), 0u);

    test::write_text(bench.in_clips({"Jogo, o retorno", "placar 100%d_corte.mp4"}), "outro");
    std::string args = test::path_args(clip);
    // Dropping the closing brace lets further fields be appended to the same JSON object.
    args.pop_back();
    seen = bench.call("clip_trim", args + R"(,"start":0,"end":1,"volumes":[1,1],"tracks":2})");
    ASSERT_TRUE(seen.ok) << seen.text;
    // The plain _corte name is taken by the file written above, so the cut lands on " (2)" and
    // that file keeps its text.
    EXPECT_EQ(answer_path(seen), bench.in_clips({"Jogo, o retorno", "placar 100%d_corte (2).mp4"}));
    EXPECT_GT(platform::file_size(answer_path(seen)).value_or(0), 0u);
    EXPECT_EQ(test::read_text(bench.in_clips({"Jogo, o retorno", "placar 100%d_corte.mp4"})), "outro");

    // A 250-byte name: its cut and its shared copy are named within one folder entry.
    std::string longest = "Counter-Strike 2_2025-03-01_20-15-03_";
    while (longest.size() + 2 <= 246) longest += "é";
    while (longest.size() < 246) longest += 'x';
    const std::string longest_clip = bench.in_clips({"Counter-Strike 2", longest + ".mp4"});
    // The same padding to 246 bytes plus ".mp4"; the assert pins the 250 the loops produce.
    ASSERT_EQ(platform::path_file_name(longest_clip).size(), 250u);
    ASSERT_TRUE(platform::copy_file(clip, longest_clip));
    args = test::path_args(longest_clip);
    args.pop_back();
    // The share copies the picture alone: this FFmpeg build's audio mix takes other options.
    for (const char* command : {"clip_trim", "clip_share"}) {
        const std::string tail = std::string(command) == "clip_share" ? R"("volumes":[],"tracks":0,"targetMb":0})"
                                                                      : R"("volumes":[1,1],"tracks":2})";
        seen = bench.call(command, args + R"(,"start":0,"end":1,)" + tail);
        ASSERT_TRUE(seen.ok) << command << ": " << seen.text;
        // Adding the cut or share suffix to a 250-byte name must still yield a name of at most 255
        // bytes.
        EXPECT_LE(platform::path_file_name(answer_path(seen)).size(), 255u) << command;
        EXPECT_GT(platform::file_size(answer_path(seen)).value_or(0), 0u) << command;
    }
}

}  // namespace
}  // namespace mv
