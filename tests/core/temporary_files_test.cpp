// The library's temporary files at the program's start: what an earlier start left half-written goes,
// by the program's own naming and age, and nothing else.
#include <gtest/gtest.h>

#include <chrono>

#include "clips/clips.h"
#include "clips/media.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "support/command_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

TEST(LeftoverTemporaryFiles, AStartRemovesWhatAnEarlierStartLeftAndNothingElse) {
    test::TempDir dir;
    const std::string clips = dir.file("clips");
    const auto in = [&](std::initializer_list<std::string_view> parts) {
        std::string path = clips;
        for (std::string_view p : parts) path = platform::path_join(path, std::string(p));
        return path;
    };
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::string clip = in({"Jogo", "Jogo_2026-12-14_10-00-00.mp4"});
    const std::string other_clip = in({"Jogo", "Jogo_2026-12-14_10-00-00.mkv"});
    const std::string loose_clip = in({"solto.mp4"});
    const std::string cut = trim_name(clip, 1);

    struct Case {
        std::string path;
        bool before_start;  // last written before this start
        bool goes;
    };
    const Case cases[] = {
        // A clip's and a recording's reservations, in the game folder of their name.
        {in({"Jogo", "Jogo_2026-12-14_10-00-00.mp4.part"}), true, true},
        {in({"Jogo", "Jogo_2026-12-14_10-00-00_2.mkv.part"}), true, true},
        {in({"Jogo", "Jogo_2026-12-14_10-00-00_gravacao.mp4.part"}), true, true},
        {in({"Jogo", "Jogo_2026-12-14_10-00-00_gravacao_3.mp4.part"}), true, true},
        {in({"Counter-Strike 2", "Counter-Strike 2_2026-12-14_10-00-00.mp4.part"}), true, true},
        // Trims' temporary files, beside their clip.
        {trim_temp_path(clip, 1, 4), true, true},
        {trim_temp_path(other_clip, 2, 17), true, true},
        {trim_temp_path(loose_clip, 1, 1), true, true},
        // Shares' temporary files and error logs.
        {in({".share", "Jogo_2026-12-14_10-00-00_8MB.3.part.mp4"}), true, true},
        {in({".share", "share-error.3.log"}), true, true},
        // Thumbnails and track previews not yet renamed into place.
        {in({".thumbs", "Jogo_Jogo_2026-12-14_10-00-00.mp4.3.part.jpg"}), true, true},
        {in({".tracks", "Jogo_Jogo_2026-12-14_10-00-00.mp4.a1.3.part.m4a"}), true, true},
        {in({".thumbs", "v3", "Jogo~_Jogo_2026-12-14_10-00-00.mp4.3.part.jpg"}), true, true},
        {in({".tracks", "v3", "Jogo~_Jogo_2026-12-14_10-00-00.mp4.a1.3.part.m4a"}), true, true},
        // This start's own: written after it began.
        {in({"Jogo", "Jogo_2026-12-14_10-00-01.mp4.part"}), false, false},
        {trim_temp_path(clip, 1, 9), false, false},
        {in({".share", "Jogo_2026-12-14_10-00-00_original.9.part.mp4"}), false, false},
        {in({".share", "share-error.9.log"}), false, false},
        // Not ours: the user's files, names of another folder, clips, finished cuts and shares.
        {in({"Jogo", "x.part"}), true, false},
        {in({"Jogo", "video.mp4.part"}), true, false},
        {in({"Jogo", "video.mp4.3.part"}), true, false},  // shaped like a trim's, without its "_corte"
        {in({"video.mp4.3.part"}), true, false},
        {in({"Jogo", "Outro_2026-12-14_10-00-00.mp4.part"}), true, false},
        {in({"Jogo", "Jogo_2026-12-14_10-00-00.avi.part"}), true, false},
        {in({"Jogo", "Jogo_2026-12-14_10-00-00.mp4"}), true, false},
        {cut, true, false},
        {in({"Jogo", "Jogo_corte.mp4.part"}), true, false},
        {in({"Jogo_2026-12-14_10-00-00.mp4.part"}), true, false},
        {in({"Jogo", "Sub", "Sub_2026-12-14_10-00-00.mp4.part"}), true, false},
        {in({".share", "Jogo_2026-12-14_10-00-00_8MB.mp4"}), true, false},
        {in({".share", "notas.log"}), true, false},
        {in({".thumbs", "a.mp4.3.part"}), true, false},
        {in({".thumbs", "Jogo_Jogo_2026-12-14_10-00-00.mp4.jpg"}), true, false},
        {in({".tracks", "Jogo_Jogo_2026-12-14_10-00-00.mp4.a0.m4a"}), true, false},
        {in({".thumbs", "Jogo_Jogo_2026-12-14_10-00-00.mp4.9.part.jpg"}), false, false},
        {in({".thumbs", "v3", "Jogo~_Jogo_2026-12-14_10-00-00.mp4.jpg"}), true, false},
        {in({".tracks", "v3", "Jogo~_Jogo_2026-12-14_10-00-00.mp4.a0.m4a"}), true, false},
        {in({".tracks", "v3", "Jogo~_Jogo_2026-12-14_10-00-00.mp4.a0.9.part.m4a"}), false, false},
    };
    for (const Case& c : cases) test::place_clip(c.path, 10, c.before_start ? now - 3600 : now + 3600);
    // A folder that is named like a temporary file is no file to remove.
    ASSERT_TRUE(platform::create_dirs(in({"Jogo", "Jogo_2026-12-14_09-00-00.mp4.part"})));

    const std::size_t gone = remove_leftover_temporary_files(clips, platform::system_time_now());
    std::size_t expected = 0;
    for (const Case& c : cases) {
        expected += c.goes ? 1 : 0;
        EXPECT_EQ(platform::exists(c.path), !c.goes) << c.path;
    }
    EXPECT_EQ(gone, expected);
    EXPECT_TRUE(platform::is_dir(in({"Jogo", "Jogo_2026-12-14_09-00-00.mp4.part"})));
}

TEST(LeftoverTemporaryFiles, NoClipsFolderIsNoFault) {
    test::TempDir dir;
    EXPECT_EQ(remove_leftover_temporary_files(dir.file("missing"), platform::system_time_now()), 0u);
    EXPECT_EQ(remove_leftover_temporary_files("", platform::system_time_now()), 0u);
}

}  // namespace
}  // namespace mv
