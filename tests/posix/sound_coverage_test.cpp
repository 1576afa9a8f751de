// How much of a clip's stretch its sound segments leave without sound, on segments of AAC silence
// made by Debian's FFmpeg at chosen timestamps, as a restarted audio FFmpeg leaves them.
#include <gtest/gtest.h>

#include "capture/clip_assembly.h"
#include "capture/sound_coverage.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace mv {
namespace {

TEST(SoundCoverage, CountsWhatLiesBeforeBetweenAndAfterTheSound) {
    test::TempDir tmp;
    const std::string ffmpeg = "/usr/bin/ffmpeg";
    // Two segments of one run, 10 s to about 14 s, then a restarted run's from 16 s to about 18 s.
    const double frames = 94, frame = kAacFrame;
    const auto segment = [&](const std::string& name, double from) {
        const auto bytes = silent_sound(ffmpeg, tmp.path(), from, static_cast<std::size_t>(frames), 2);
        EXPECT_TRUE(bytes) << name;
        const std::string path = tmp.file(name);
        auto file = platform::WriteFile::create(path);
        EXPECT_TRUE(file && file->write_all(bytes.value_or("")) && file->close()) << name;
        return path;
    };
    const std::string a = segment("aud000.ts", 10.0), b = segment("aud001.ts", 10.0 + frames * frame),
                      c = segment("aud002.ts", 16.0);
    const double first_run_end = 10.0 + 2 * frames * frame, second_run_end = 16.0 + frames * frame;
    struct Case {
        const char* what;
        std::vector<std::string> sound;
        double from, to, missing;
    };
    const Case cases[] = {
        {"sound over all of it", {a, b}, 10.0, 14.0, 0.0},
        {"a second before the first sound", {a, b}, 9.0, 14.0, 1.0},
        {"the restart's gap", {a, b, c}, 10.0, second_run_end, 16.0 - first_run_end},
        {"six seconds after the last sound", {a, b}, 10.0, first_run_end + 6.0, 6.0},
        {"a stretch inside the gap only", {a, b, c}, 14.5, 15.5, 1.0},
        {"no sound at all", {}, 10.0, 20.0, 10.0},
    };
    for (const Case& k : cases) {
        EXPECT_NEAR(sound_missing_seconds(k.sound, k.from, k.to), k.missing, 0.05) << k.what;
    }
}

}  // namespace
}  // namespace mv
