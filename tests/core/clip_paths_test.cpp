/*
 * Tests which paths count as inside the clips folder, how preview keys are formed, and which files
 * the app accepts as clips or library files. The pure checks run on fixed strings; the fixture
 * cases build real files under a bench's clips folder and ask the app through resolve_clip and
 * resolve_library_file. The asset-scope test checks that update_asset_scope replaces the allowed
 * folder rather than adding to it.
 */
#include <gtest/gtest.h>

#include <set>

#include "clips/clips.h"
#include "platform/fs.h"
#include "support/command_support.h"

namespace mv {
namespace {

// Matching goes by whole components: the drive letter ignores case but names do not, so "clipes"
// and "Clipes2" both miss "D:\Clipes".
TEST(ClipPaths, ComponentRules) {
    struct Case {
        const char* path;
        const char* folder;
        const char* rest;  // nullptr: not inside
    };
    // The rest keeps the separators as sent and may keep a "." component, but any ".." refuses the
    // path. Drive-relative, rootless and relative paths are refused, and a "\\?\" prefix or UNC
    // share must appear on both sides.
    const Case cases[] = {
        {"D:\\Clipes\\Jogo\\a.mp4", "D:\\Clipes", "Jogo\\a.mp4"},
        {"d:\\Clipes\\Jogo\\a.mp4", "D:\\Clipes", "Jogo\\a.mp4"},
        {"D:/Clipes/Jogo/a.mp4", "D:\\Clipes", "Jogo/a.mp4"},
        {"D:\\\\Clipes\\.\\Jogo\\a.mp4", "D:\\Clipes\\", ".\\Jogo\\a.mp4"},
        {"D:\\Clipes\\.thumbs\\x.jpg", "D:\\Clipes", ".thumbs\\x.jpg"},
        {"D:\\Clipes\\a.mp4", "D:/Clipes/", "a.mp4"},
        {"D:\\clipes\\Jogo\\a.mp4", "D:\\Clipes", nullptr},
        {"D:\\Clipes2\\a.mp4", "D:\\Clipes", nullptr},
        {"D:\\Clipes\\..\\Outro\\a.mp4", "D:\\Clipes", nullptr},
        {"D:\\Clipes\\Jogo\\..\\a.mp4", "D:\\Clipes", nullptr},
        {"E:\\Clipes\\a.mp4", "D:\\Clipes", nullptr},
        {"D:Clipes\\a.mp4", "D:\\Clipes", nullptr},
        {"\\Clipes\\a.mp4", "D:\\Clipes", nullptr},
        {"\\\\?\\D:\\Clipes\\a.mp4", "D:\\Clipes", nullptr},
        {"D:\\Clipes\\a.mp4", "\\\\?\\D:\\Clipes", nullptr},
        {"\\\\?\\d:\\Clipes\\a.mp4", "\\\\?\\D:\\Clipes", "a.mp4"},
        {"\\\\nas\\videos\\Clipes\\a.mp4", "\\\\nas\\videos\\Clipes", "a.mp4"},
        {"\\\\nas\\outros\\Clipes\\a.mp4", "\\\\nas\\videos\\Clipes", nullptr},
        {"/home/ana/Clipes/Jogo/a.mp4", "/home/ana/Clipes", "Jogo/a.mp4"},
        {"home/ana/Clipes/a.mp4", "/home/ana/Clipes", nullptr},
        {"D:\\Clipes", "D:\\Clipes", ""},
        {"D:\\a.mp4", "D:\\", "a.mp4"},
    };
    // A null rest means the call must return no value at all, not an empty string; an empty rest
    // is the path equal to the folder.
    for (const auto& c : cases) {
        const auto rest = path_below_folder(c.path, c.folder);
        if (c.rest) {
            ASSERT_TRUE(rest.has_value()) << c.path << " in " << c.folder;
            EXPECT_EQ(*rest, c.rest) << c.path;
        } else {
            EXPECT_FALSE(rest.has_value()) << c.path << " in " << c.folder;
        }
    }
}

// A folder that is empty or not absolute contains nothing, even a path that starts with the same
// text.
TEST(ClipPaths, AClipsFolderThatIsEmptyOrRelativeHoldsNothing) {
    for (const char* folder : {"", "Clipes", ".", "Clipes\\"}) {
        EXPECT_FALSE(path_inside_folder("Clipes\\a.mp4", folder)) << folder;
        EXPECT_FALSE(path_inside_folder("a.mp4", folder)) << folder;
    }
}

// A key escapes "~" as "~~", ":" as "~;" and each separator as "~_". "." components and doubled
// separators are dropped, and the file name keeps its case.
TEST(ClipPaths, PreviewKeys) {
    struct Case {
        const char* clip;
        const char* folder;
        const char* key;
    };
    // A clip outside the folder is keyed by its whole path, so "E:\Outro\a.mp4" becomes
    // "E~;~_Outro~_a.mp4".
    const Case cases[] = {
        {"D:\\Clipes\\Rocket League\\Rocket League_2025-03-01_20-15-03.mp4", "D:\\Clipes",
         "Rocket League~_Rocket League_2025-03-01_20-15-03.mp4"},
        {"D:\\Clipes\\a.mp4", "D:\\Clipes", "~_a.mp4"},
        {"D:\\Clipes\\Jogo\\a.mp4", "D:\\Clipes", "Jogo~_a.mp4"},
        {"D:\\Clipes\\Jogo/a.mp4", "D:\\Clipes", "Jogo~_a.mp4"},
        {"D:\\Clipes\\Jogo\\\\.\\a.mp4", "D:\\Clipes", "Jogo~_a.mp4"},
        {"d:/Clipes/Jogo/A b.MKV", "D:\\Clipes", "Jogo~_A b.MKV"},
        {"/c/Jogo~1/a~_b:c.mp4", "/c", "Jogo~~1~_a~~_b~;c.mp4"},
        {"E:\\Outro\\a.mp4", "D:\\Clipes", "E~;~_Outro~_a.mp4"},
    };
    // A clip directly in the folder keys as "~_a.mp4": nothing stands before the first separator.
    for (const auto& c : cases) EXPECT_EQ(preview_key(c.clip, c.folder), c.key) << c.clip;

    // Paths that an "_", a "~" or a ":" in a name could make look alike: every key is another.
    const char* alike[] = {
        "Jogo/a_b.mp4", "Jogo_a/b.mp4", "Jogo_a_b.mp4", "Jogo/b.mp4",  "Jogo_b.mp4",   "Jogo~/_b.mp4",
        "Jogo/~_b.mp4", "Jogo~_b.mp4",  "Jogo~/b.mp4",  "Jogo/~b.mp4", "Jogo:/b.mp4",  "Jogo/:b.mp4",
        "Jogo~;b.mp4",  "Jogo;/b.mp4",  "~/_b.mp4",     "_/b.mp4",     "~_/b.mp4",     "Jogo~~/b.mp4",
    };
    // Because every "~" is doubled, "Jogo~/_b.mp4" becomes "Jogo~~~__b.mp4" and cannot meet
    // "Jogo/~_b.mp4", which becomes "Jogo~_~~_b.mp4". A set smaller than the list would mean two
    // paths collide.
    std::set<std::string> keys;
    for (const char* clip : alike) keys.insert(preview_key(std::string("/c/") + clip, "/c"));
    EXPECT_EQ(keys.size(), std::size(alike));
}

// A clips folder on disk: one clip in a game folder, a thumbnail, and a sibling folder.
class ResolveClip : public testing::Test {
protected:
    // The bench owns the app and its settings; clips is read from it once, when the fixture is
    // built.
    test::CommandBench bench;
    std::string clips = bench.clips_dir();
    std::string in(std::initializer_list<std::string_view> parts) { return bench.in_clips(parts); }
    void SetUp() override {
        platform::create_dirs(in({"Jogo"}));
        platform::create_dirs(in({".thumbs"}));
        test::write_text(in({"Jogo", "a.mp4"}), "clip");
        test::write_text(in({".thumbs", "x.jpg"}), "jpg");
        // A sibling whose name is the clips folder's name plus "2" checks that a shared prefix
        // does not count as inside.
        platform::create_dirs(clips + "2");
        test::write_text(platform::path_join(clips + "2", "a.mp4"), "clip");
    }
};

TEST_F(ResolveClip, ClipsAreReturnedAsSent) {
    const std::string sep(1, platform::kPathSep);
    // The second path has a doubled separator and a "." component, and it must still come back
    // exactly as sent.
    for (const std::string& path : {in({"Jogo", "a.mp4"}), clips + sep + sep + "Jogo" + sep + "." + sep + "a.mp4"}) {
        auto resolved = resolve_clip(bench.app(), path);
        ASSERT_TRUE(resolved.ok()) << path;
        EXPECT_EQ(*resolved, path);
    }
    // The library's own files are no clips, but the page may still show and hand them out.
    EXPECT_FALSE(resolve_clip(bench.app(), in({".thumbs", "x.jpg"})).ok());
    // Thumbnails fail as clips but pass as library files, so the page can still serve them.
    auto own = resolve_library_file(bench.app(), in({".thumbs", "x.jpg"}));
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(*own, in({".thumbs", "x.jpg"}));
}

// A clip is a file the listing shows: clip files in the folder or a game folder directly in it,
// never in the library's own folders, the buffer's, or deeper.
TEST_F(ResolveClip, OnlyWhatTheListingShows) {
    // Refused as clips: hidden folders, the buffer folder, a folder two levels down, a non-video
    // extension and a ".part" file. Only the ".share" entry is accepted as a library file.
    for (const auto& parts : std::vector<std::vector<std::string_view>>{
             {".share", "a_10MB.mp4"}, {".oculta", "a.mp4"}, {"mirevolt-buffer", "a.mp4"}, {"Jogo", "Sub", "a.mp4"},
             {"Jogo", "a.txt"}, {"Jogo", "a.mp4.part"}}) {
        std::string path = clips;
        for (auto part : parts) path = platform::path_join(path, part);
        platform::create_dirs(platform::path_parent(path));
        test::write_text(path, "clip");
        EXPECT_FALSE(resolve_clip(bench.app(), path).ok()) << path;
        EXPECT_EQ(resolve_library_file(bench.app(), path).ok(), parts[0] == ".share") << path;
    }
}

// Every failure, from a folder or missing file to a ".." escape into the sibling, gives the same
// message.
TEST_F(ResolveClip, EverythingElseGetsTheSameText) {
    const std::string sep(1, platform::kPathSep);
    for (const std::string& path :
         {in({"Jogo"}), in({"Jogo", "nada.mp4"}), clips, platform::path_join(clips + "2", "a.mp4"),
          clips + sep + ".." + sep + platform::path_file_name(clips) + "2" + sep + "a.mp4", std::string("a.mp4"),
          std::string()}) {
        auto resolved = resolve_clip(bench.app(), path);
        ASSERT_FALSE(resolved.ok()) << path;
        EXPECT_EQ(resolved.error(), "Clipe não encontrado na pasta de clipes.");
    }
}

// With the setting cleared, even the clip created in SetUp is refused.
TEST_F(ResolveClip, AnEmptyClipsFolderLetsNothingThrough) {
    bench.state().settings.with([](Settings& s) { s.storage.clips_dir.clear(); });
    EXPECT_FALSE(resolve_clip(bench.app(), in({"Jogo", "a.mp4"})).ok());
}

// Brackets and braces in the folder name are matched literally, so "Clipes 1 a" does not match. A
// name that only extends the folder, such as first + "x", is not inside it either.
TEST(AssetScope, OnlyTheCurrentFolderMatchedByComponents) {
    test::CommandBench bench;
    const std::string first = bench.env().dir().file("Clipes [1] {a}");
    const std::string second = bench.env().dir().file("Outros");
    update_asset_scope(bench.app(), first);
    EXPECT_TRUE(platform::is_dir(first));
    EXPECT_TRUE(asset_scope_allows(platform::path_join(first, "Jogo/a.mp4")));
    EXPECT_FALSE(asset_scope_allows(bench.env().dir().file("Clipes 1 a/x.mp4")));
    EXPECT_FALSE(asset_scope_allows(first + "x/a.mp4"));
    // Setting a second folder drops the first one, and a ".." step out of the second folder is
    // still refused.
    update_asset_scope(bench.app(), second);
    EXPECT_TRUE(asset_scope_allows(platform::path_join(second, "a.mp4")));
    EXPECT_FALSE(asset_scope_allows(platform::path_join(first, "Jogo/a.mp4")));
    EXPECT_FALSE(asset_scope_allows(platform::path_join(second, "../Clipes [1] {a}/a.mp4")));
}

}  // namespace
}  // namespace mv
