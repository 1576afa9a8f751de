#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/clip_output.h"
#include "capture/video.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace mv {
namespace {

TEST(ClipSubfolderName, MakesAnyGameNameASafeFolderName) {
    struct Case {
        std::string game, folder;
    } cases[] = {
        {"Counter-Strike 2", "Counter-Strike 2"},
        {"", "Outros"},
        {"   ", "Outros"},
        {"...", "Outros"},
        {"Game: Two", "Game_ Two"},
        {"a<b>c\"d/e\\f|g?h*i", "a_b_c_d_e_f_g_h_i"},
        {std::string("tab\there\x7f") + "\xc2\x85" + "end", "tab_here__end"},  // C0, DEL and C1 controls
        {"Name.", "Name"},
        {"Name. ", "Name"},           // trimmed first, then the full stop goes
        {"Name .", "Name "},          // the full stop goes, the space before it stays
        {"\u3000Jogo\u00a0", "Jogo"},  // Unicode white space at both ends
        {"Ação", "Ação"},
        {"bad\xff byte", "bad\uFFFD byte"},  // a byte that is not UTF-8 shows as U+FFFD
        // Names Windows keeps for devices can never be folders.
        {"CON", "CON_"},
        {"con", "con_"},
        {"Nul", "Nul_"},
        {"COM1", "COM1_"},
        {"lpt9", "lpt9_"},
        {"AUX.game", "AUX_.game"},
        {"COM0", "COM0"},
        {"CONSOLE", "CONSOLE"},
        {"COM10", "COM10"},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_subfolder_name(c.game), c.folder) << c.game;
}

TEST(ClipExtension, OnlyExactMkvGivesMatroska) {
    EXPECT_EQ(clip_extension("mkv"), "mkv");
    EXPECT_EQ(clip_extension("MKV"), "mp4");
    EXPECT_EQ(clip_extension("mp4"), "mp4");
    EXPECT_EQ(clip_extension("webm"), "mp4");
}

TEST(ClipDiskEstimateBitrate, FollowsResolutionQualityCodecAndFrameRate) {
    struct Case {
        const char *resolution, *quality, *codec;
        std::uint32_t fps;
        bool automatic;
        std::uint32_t kbps, expected;
    } cases[] = {
        {"1080p", "high", "h264", 60, true, 0, 20000},   {"1080p", "high", "h264", 30, true, 0, 11486},
        {"1440p", "very_high", "hevc", 60, true, 0, 33600}, {"2160p", "low", "av1", 144, true, 0, 29008},
        {"720p", "medium", "h264", 120, true, 0, 10185},   {"1080p", "high", "h264", 60, false, 500, 1000},
        {"1080p", "custom", "h264", 60, true, 7000, 7000},
    };
    for (const auto& c : cases) {
        Recording r;
        r.resolution = c.resolution;
        r.quality = c.quality;
        r.codec = c.codec;
        r.fps = c.fps;
        r.bitrate_auto = c.automatic;
        r.bitrate_kbps = c.kbps;
        EXPECT_EQ(video_bitrate_kbps(r), c.expected) << c.resolution << " " << c.quality << " " << c.fps;
    }
}

// The date part of a name: "_YYYY-MM-DD_HH-MM-SS" right after the folder name.
bool has_date_shape(const std::string& name, std::size_t at) {
    const std::string shape = "_dddd-dd-dd_dd-dd-dd";
    if (name.size() < at + shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = name[at + i];
        if (shape[i] == 'd' ? !(c >= '0' && c <= '9') : c != shape[i]) return false;
    }
    return true;
}

TEST(ClipOutputPath, NamesTheFileAfterTheGameDateAndSuffixInTheGamesFolder) {
    test::TempDir dir;
    Recording r;
    r.container = "mkv";
    auto path = clip_output_path(r, dir.path(), "Game: Two", "_gravacao", 0);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(platform::path_parent(*path), dir.file("Game_ Two"));
    const std::string name = platform::path_file_name(*path);
    EXPECT_TRUE(name.starts_with("Game_ Two")) << name;
    EXPECT_TRUE(has_date_shape(name, 9)) << name;
    EXPECT_TRUE(name.ends_with("_gravacao.mkv")) << name;
    // The name is held by its own ".part", and the clip itself is not created here.
    EXPECT_TRUE(platform::is_file(part_path(*path)));
    EXPECT_FALSE(platform::exists(*path));
}

TEST(ClipOutputPath, TakenNamesAndReservationsGetTheNextCounter) {
    test::TempDir dir;
    Recording r;
    auto first = clip_output_path(r, dir.path(), "Jogo", "", 10);
    ASSERT_TRUE(first);
    // The first name is only reserved, not yet written: it is still taken.
    auto second = clip_output_path(r, dir.path(), "Jogo", "", 10);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    const std::string base = first->substr(0, first->size() - 4);
    if (second->starts_with(base)) {  // same second: the counter starts at 2
        EXPECT_EQ(*second, base + "_2.mp4");
        // A clip and its _2 and _3 on disk (a folder counts as taken too): the next is _4.
        ASSERT_TRUE(platform::create_dirs(base + "_3.mp4"));
        auto next = clip_output_path(r, dir.path(), "Jogo", "", 10);
        ASSERT_TRUE(next);
        if (next->starts_with(base)) {
            EXPECT_EQ(*next, base + "_4.mp4");
        }
    }
}

TEST(ClipOutputPath, ConcurrentCallersNeverShareAName) {
    test::TempDir dir;
    Recording r;
    constexpr int kCallers = 8;
    std::vector<std::string> paths(kCallers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i) {
        threads.emplace_back([&, i] {
            auto p = clip_output_path(r, dir.path(), "Jogo", "", 2);
            paths[static_cast<std::size_t>(i)] = p ? *p : "error: " + p.error();
        });
    }
    for (auto& t : threads) t.join();
    const std::set<std::string> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), paths.size());
    for (const auto& p : paths) EXPECT_TRUE(platform::is_file(part_path(p))) << p;
}

TEST(ClipOutputPath, RefusesAClipTheDiskCannotHoldAndNeverARecording) {
    test::TempDir dir;
    Recording r;  // 20000 kbit/s: about 2.5 MB a second
    // Far more seconds than any disk holds: refused, and nothing is reserved in the game's folder.
    auto refused = clip_output_path(r, dir.path(), "Jogo", "", 4'000'000'000u);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Espaço em disco insuficiente na pasta dos clipes.");
    EXPECT_TRUE(platform::is_dir(dir.file("Jogo")));
    EXPECT_TRUE(platform::list_folder(dir.file("Jogo"))->empty());
    // A recording asks with 0 seconds, which needs nothing.
    EXPECT_TRUE(clip_output_path(r, dir.path(), "Jogo", "_gravacao", 0));
}

#ifdef _WIN32
constexpr const char* kPathRefusedCause = "já existe um arquivo com esse nome";
#else
constexpr const char* kPathRefusedCause = "pasta não encontrada";
#endif

// A file where the clips folder or the game's folder should be: what could not be made, and why in
// Portuguese, never the system's English alone.
TEST(ClipOutputPath, AGameFolderThatCannotBeMadeIsTheError) {
    struct Case {
        bool in_game_folder;  // the file stands where the game's folder goes, else the clips folder
        const char* cause;
    } cases[] = {
        // Linux says the path is no folder; Windows, that the file already exists.
        {false, kPathRefusedCause},
        {true, "já existe um arquivo com esse nome"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        test::TempDir dir;
        const std::string clips = dir.file("clips");
        if (c.in_game_folder) {
            ASSERT_TRUE(platform::create_dirs(clips));
        }
        test::write_text(c.in_game_folder ? platform::path_join(clips, "Jogo") : clips, "a file where a folder should be");
        auto path = clip_output_path(Recording{}, clips, "Jogo", "", 10);
        ASSERT_FALSE(path);
        EXPECT_TRUE(path.error().starts_with("Não foi possível criar " + platform::path_join(clips, "Jogo") + ": " +
                                             c.cause + " (os error "))
            << path.error();
    }
}

}  // namespace
}  // namespace mv
