/*
 * Tests the clip library. collect_clips lists clip files by game folder, and the list_clips
 * command returns them as JSON with favourite and incomplete-sound marks. The mark files written
 * by mark_saved_clip_sound are tied to the file they were made for. plan_cleanup, run_auto_cleanup
 * and run_bounded_cleanup choose and delete old clips. The fixture's CommandBench supplies a clips
 * folder, the app state whose settings and runtime the tests edit, command calls and the events
 * sent to the page.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <map>

#include "clips/clips.h"
#include "json/value.h"
#include "json/write.h"
#include "log.h"
#include "platform/fs.h"
#include "support/command_support.h"

namespace mv {
namespace {

using test::place_clip;

// Each test gets its own bench, so clips points into a fresh folder. in() builds a path inside
// that folder from its parts.
class ClipLibrary : public testing::Test {
protected:
    test::CommandBench bench;
    std::string clips = bench.clips_dir();
    std::string in(std::initializer_list<std::string_view> parts) { return bench.in_clips(parts); }
};

// Clips are taken from the root, whose clips get the game "Outros", and from one level of game
// folders, matching .mp4 and .mkv in any letter case. Partial ".part" files, a bare ".mp4" name,
// deeper folders, dot folders and "mirevolt-buffer" are skipped, while "Mirevolt-Antigo" is an
// ordinary game. Clips are sorted newest first. A negative time is listed as 0.
TEST_F(ClipLibrary, ListingNewestFirstByGameFolderWithTheLibrarysOwnFoldersLeftOut) {
    place_clip(in({"solto.mp4"}), 10, 2000);
    place_clip(in({"Jogo", "A.MP4"}), 20, 3000);
    place_clip(in({"Jogo", "empate.mkv"}), 30, 2000);
    place_clip(in({"Jogo", "a.b.Mkv"}), 40, 2500);
    place_clip(in({"Jogo", "a.mp4.part"}), 1, 4000);
    place_clip(in({"Jogo", ".mp4"}), 1, 4000);
    place_clip(in({"Jogo", "Sub", "fundo.mp4"}), 1, 4000);
    place_clip(in({"Outros", "o.mkv"}), 50, 1500);
    place_clip(in({".thumbs", "t.mp4"}), 1, 4000);
    place_clip(in({".hack", "h.mp4"}), 1, 4000);
    place_clip(in({"mirevolt-buffer", "s.mp4"}), 1, 4000);
    place_clip(in({"Mirevolt-Antigo", "m.mp4"}), 60, 1000);
    place_clip(in({"velho.mp4"}), 70, -86400);

    // At the tie at 2000, solto.mp4 from the root comes before Jogo/empate.mkv.
    const std::vector<ClipFile> expected = {
        {in({"Jogo", "A.MP4"}), "Jogo", 20, 3000},
        {in({"Jogo", "a.b.Mkv"}), "Jogo", 40, 2500},
        {in({"solto.mp4"}), "Outros", 10, 2000},
        {in({"Jogo", "empate.mkv"}), "Jogo", 30, 2000},
        {in({"Outros", "o.mkv"}), "Outros", 50, 1500},
        {in({"Mirevolt-Antigo", "m.mp4"}), "Mirevolt-Antigo", 60, 1000},
        {in({"velho.mp4"}), "Outros", 70, 0},
    };
    const auto found = collect_clips(clips);
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found[i].path, expected[i].path) << i;
        EXPECT_EQ(found[i].game, expected[i].game) << i;
        EXPECT_EQ(found[i].bytes, expected[i].bytes) << i;
        EXPECT_EQ(found[i].modified, expected[i].modified) << i;
    }
    EXPECT_TRUE(collect_clips(in({"nada"})).empty());
}

TEST_F(ClipLibrary, ListClipsAnswersEntriesWithNamesAndFavouriteMarks) {
    place_clip(in({"Valorant", "Valorant_2025-01-02_10-11-12.final.mp4"}), 5, 200);
    place_clip(in({"Valorant", "b.mkv"}), 6, 100);
    const std::string first = in({"Valorant", "Valorant_2025-01-02_10-11-12.final.mp4"});
    std::string upper = first;
    // Upper-cases ASCII letters only, and the next line swaps both separator kinds, so favourites
    // still match a path that differs in letter case or separators.
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::string other_sep = in({"Valorant", "b.mkv"});
    for (char& c : other_sep) c = c == '/' ? '\\' : c == '\\' ? '/' : c;
    bench.state().settings.with([&](Settings& s) { s.storage.favorites = {upper, other_sep}; });

    auto seen = bench.call("list_clips");
    ASSERT_TRUE(seen.ok);
    std::string expected = "[";
    auto entry = [&](const std::string& path, const char* name, int bytes, int modified, bool favorite) {
        std::string out = R"({"path":)";
        json::append_string(out, path);
        out += std::string(R"(,"name":")") + name + R"(","game":"Valorant","bytes":)" + std::to_string(bytes) +
               R"(,"modified":)" + std::to_string(modified) + R"(,"favorite":)" + (favorite ? "true" : "false") +
               R"(,"sound_incomplete":false})";
        return out;
    };
    // The name drops only the last extension, so ".final" stays. Fields come in a fixed order,
    // ending with favorite and sound_incomplete.
    expected += entry(first, "Valorant_2025-01-02_10-11-12.final", 5, 200, true) + "," +
                entry(in({"Valorant", "b.mkv"}), "b", 6, 100, false) + "]";
    EXPECT_EQ(seen.text, expected);
}

// A clip saved with part of its picture without sound is listed so, by the mark its save left, until
// a later save of that path is whole or another file (written after the mark) takes its place; a clip
// whose path differs by a "/" and an "_" is not taken for it.
TEST_F(ClipLibrary, AClipSavedWithIncompleteSoundIsListedSoWhileItStays) {
    const std::string marked = in({"Jogo", "a_b.mp4"});
    const std::string alike = in({"Jogo_a", "b.mp4"});
    const std::string saved_again = in({"Jogo", "c.mp4"});
    for (const auto& clip : {marked, alike, saved_again}) place_clip(clip, 5, 100);
    // Jogo/a_b.mp4 and Jogo_a/b.mp4 must get different marks, which is why alike is listed as
    // whole sound.
    mark_saved_clip_sound(marked, true);
    mark_saved_clip_sound(saved_again, true);
    const auto listed = [&] {
        std::map<std::string, bool> out;
        auto seen = bench.call("list_clips");
        auto list = json::parse_value(seen.text);
        EXPECT_TRUE(seen.ok && list.ok()) << seen.text;
        if (!list.ok()) return out;
        for (const auto& e : list->elements()) out[e.find("path")->string()] = e.find("sound_incomplete")->as_bool();
        return out;
    };
    EXPECT_EQ(listed(), (std::map<std::string, bool>{{marked, true}, {alike, false}, {saved_again, true}}));

    // Marking as whole removes the mark file, as checked below.
    mark_saved_clip_sound(saved_again, false);
    // Rewriting the clip with a later time leaves its mark behind it, so the mark no longer
    // counts.
    place_clip(marked, 7, static_cast<std::int64_t>(std::time(nullptr)) + 60);
    EXPECT_EQ(listed(), (std::map<std::string, bool>{{marked, false}, {alike, false}, {saved_again, false}}));
    EXPECT_FALSE(platform::exists(incomplete_sound_mark(clips, saved_again)));
}

// A mark belongs to the file it was made for: a marked clip deleted by hand and another file moved in
// under its name (a restore or a copy that keeps times: older, or of another size) is not listed so;
// the marked file put back as it was, its size and time kept, is. Marks written before they named
// their file, empty and made just after their clip, still count for that clip and for no other file.
TEST_F(ClipLibrary, AnIncompleteSoundMarkBelongsToTheFileItWasMadeFor) {
    namespace fs = std::filesystem;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // The clips are placed ten minutes in the past, so "newer" replacements (now + 60) and marks
    // made five seconds after the save are easy to tell apart.
    const std::int64_t saved = now - 600;
    struct Replacement {
        std::uint64_t bytes;
        std::int64_t modified;
    };
    struct Case {
        const char* name;
        bool unnamed_mark;  // empty, as marks were written before they named their file
        std::optional<Replacement> moved_in;
        bool listed_so;
    } cases[] = {
        {"mais_velho.mp4", false, Replacement{5, saved - 3600}, false},
        {"outro_tamanho.mp4", false, Replacement{6, saved}, false},
        {"mais_novo.mp4", false, Replacement{5, now + 60}, false},
        {"devolvido.mp4", false, Replacement{5, saved}, true},
        {"marcado.mp4", false, std::nullopt, true},
        {"antigo.mp4", true, std::nullopt, true},
        {"antigo_mais_velho.mp4", true, Replacement{5, saved - 3600}, false},
        {"antigo_mais_novo.mp4", true, Replacement{5, now + 60}, false},
    };
    for (const Case& c : cases) {
        const std::string clip = in({"Jogo", c.name});
        place_clip(clip, 5, saved);
        if (c.unnamed_mark) {
            const std::string mark = incomplete_sound_mark(clips, clip);
            ASSERT_TRUE(platform::create_dirs(platform::path_parent(mark)));
            test::write_text(mark, "");
            // Sets the mark's time five seconds after the clip, as an unnamed mark made right
            // after its save would have.
            fs::last_write_time(mark, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(saved + 5))));
        } else {
            mark_saved_clip_sound(clip, true);
        }
        if (c.moved_in) {
            ASSERT_TRUE(platform::remove_file(clip));
            place_clip(clip, c.moved_in->bytes, c.moved_in->modified);
        }
    }
    // Listed twice: the marks stay as they are.
    for (int round = 0; round < 2; ++round) {
        auto seen = bench.call("list_clips");
        auto list = json::parse_value(seen.text);
        ASSERT_TRUE(seen.ok && list.ok()) << seen.text;
        std::map<std::string, bool> listed;
        for (const auto& e : list->elements()) listed[e.find("path")->string()] = e.find("sound_incomplete")->as_bool();
        for (const Case& c : cases) EXPECT_EQ(listed.at(in({"Jogo", c.name})), c.listed_so) << c.name;
    }
}

TEST(CleanupPlan, OldestFirstSparingFavouritesAndTheLastClip) {
    constexpr std::uint64_t GB = 1'000'000'000;
    // Sizes are decimal: 1 GB here is 10^9 bytes, and max_gb is compared against the same unit.
    auto clip = [](const char* path, double gb) { return ClipFile{path, "Jogo", static_cast<std::uint64_t>(gb * GB), 0}; };
    // Newest first, as the listing gives them.
    const std::vector<ClipFile> example = {clip("D", 0.2), clip("C", 0.3), clip("B", 0.3), clip("A", 0.6)};
    struct Case {
        const char* what;
        std::vector<ClipFile> clips;
        std::uint32_t max_gb;
        std::vector<std::string> favorites;
        std::optional<std::string> last;
        std::vector<std::string> victims;
        bool over;
    };
    // Clips are deleted oldest first, skipping favourites and the last clip, until the total is at
    // or under the limit. In the example, 1.4 GB is over 1: A (0.6) goes, leaving 0.8, and B and D
    // are spared. over_limit reports that the total started above the limit, even when deleting
    // brings it down. Favourites match ignoring letter case but not separators, the last clip
    // ignores letter case, and at equal times the clip listed later goes first.
    const Case cases[] = {
        {"the example", example, 1, {"B"}, "D", {"A"}, true},
        {"total equal to the limit", {clip("B", 0.5), clip("A", 0.5)}, 1, {}, {}, {}, false},
        {"only spared clips over", {clip("D", 0.6), clip("B", 0.6)}, 1, {"B"}, "D", {}, true},
        {"favourites unprotected", {clip("D", 0.6), clip("C", 0.3), clip("B", 0.6)}, 1, {}, "D", {"B"}, true},
        {"favourite in other letter case", {clip("d:\\clipes\\jogo\\a.mp4", 2)}, 1, {"D:\\Clipes\\Jogo\\a.mp4"}, {},
         {}, true},
        {"favourite with other separators", {clip("D:\\Clipes\\Jogo\\a.mp4", 2)}, 1, {"D:/Clipes/Jogo/a.mp4"}, {},
         {"D:\\Clipes\\Jogo\\a.mp4"}, true},
        {"spared clips alone too big", {clip("E", 0.1), clip("D", 2), clip("C", 0.1), clip("B", 0.1)}, 1, {}, "D",
         {"B", "C", "E"}, true},
        {"same second: the one found later goes first", {clip("primeiro", 0.6), clip("segundo", 0.6)}, 1, {}, {},
         {"segundo"}, true},
        {"last clip in other letter case", {clip("E", 0.1), clip("c:\\clips\\A.mp4", 2)}, 1, {}, "C:\\Clips\\a.mp4",
         {"E"}, true},
    };
    for (const auto& c : cases) {
        const CleanupPlan plan = plan_cleanup(c.clips, c.max_gb, c.favorites, c.last);
        EXPECT_EQ(plan.victims, c.victims) << c.what;
        EXPECT_EQ(plan.over_limit, c.over) << c.what;
    }
}

// The four clips total 1.4 GB against a 1 GB limit, and the 0.9 GB file in .share is not counted.
// Only A, the oldest unspared clip, is removed, and the page gets a single state-changed event.
TEST_F(ClipLibrary, AutomaticCleanupRemovesTheOldestAndTellsThePage) {
    constexpr std::uint64_t MB100 = 100'000'000;
    place_clip(in({"Jogo", "A.mp4"}), 6 * MB100, 1000);
    place_clip(in({"Jogo", "B.mp4"}), 3 * MB100, 2000);
    place_clip(in({"C.mp4"}), 3 * MB100, 3000);
    place_clip(in({"Jogo", "D.mp4"}), 2 * MB100, 4000);
    place_clip(in({".share", "velho.mp4"}), 9 * MB100, 10);
    bench.state().settings.with([&](Settings& s) {
        s.storage.auto_cleanup = true;
        s.storage.max_gb = 1;
        s.storage.favorites = {in({"Jogo", "B.mp4"})};
    });
    bench.state().runtime.with([&](RuntimeState& r) { r.last_clip = in({"Jogo", "D.mp4"}); });
    mark_saved_clip_sound(in({"Jogo", "A.mp4"}), true);

    run_auto_cleanup(bench.app());
    EXPECT_FALSE(platform::exists(in({"Jogo", "A.mp4"})));
    EXPECT_FALSE(platform::exists(incomplete_sound_mark(clips, in({"Jogo", "A.mp4"}))));  // it goes with its clip
    for (auto kept : {in({"Jogo", "B.mp4"}), in({"C.mp4"}), in({"Jogo", "D.mp4"}), in({".share", "velho.mp4"})}) {
        EXPECT_TRUE(platform::exists(kept)) << kept;
    }
    EXPECT_TRUE(test::log_has("limpeza automática: removido " + in({"Jogo", "A.mp4"})));
    EXPECT_EQ(bench.events(), std::vector<std::string>{"state-changed null"});

    // Now only the favourite and the last clip stand above a smaller limit: nothing goes.
    bench.state().settings.with([&](Settings& s) { s.storage.favorites.push_back(in({"C.mp4"})); });
    // B now weighs 0.9 GB, so B, C and D still exceed 1 GB, but all three are spared. The cleanup
    // logs that only protected favourites remain and sends no event.
    place_clip(in({"Jogo", "B.mp4"}), 9 * MB100, 2000);
    run_auto_cleanup(bench.app());
    EXPECT_TRUE(platform::exists(in({"Jogo", "B.mp4"})));
    EXPECT_TRUE(test::log_has("limpeza automática: limite excedido, mas só restam favoritos protegidos"));
    EXPECT_EQ(bench.events().size(), 1u);
}

// A cleanup set going by a confirmed save: settings stored after the confirmation (protection turned
// off on another page) never make it delete more than agreed, nor a favourite protected then.
TEST_F(ClipLibrary, ABoundedCleanupDeletesNoMoreThanAgreedNorAFavouriteProtectedThen) {
    constexpr std::uint64_t MB600 = 600'000'000;
    // Newest last; the three oldest are favourites.
    const std::vector<std::string> paths = {in({"Jogo", "F1.mp4"}), in({"Jogo", "F2.mp4"}), in({"Jogo", "F3.mp4"}),
                                            in({"Jogo", "N4.mp4"})};
    const std::vector<std::string> favourites(paths.begin(), paths.begin() + 3);
    struct Case {
        const char* what;
        CleanupBound bound;
        std::vector<std::string> gone;
    };
    // The bound caps how many clips go and carries the favourites protected at confirmation. With
    // a cap of 1, only N4 can go, so the total stays over the limit. With 2 and nothing protected,
    // F1 and F2 go. Protection turned off in the stored settings changes none of this.
    const Case cases[] = {
        {"agreed to 1 with favourites protected", {1, favourites}, {paths[3]}},
        {"agreed to 2 with favourites unprotected", {2, {}}, {paths[0], paths[1]}},
        {"agreed to none", {0, {}}, {}},
    };
    for (const auto& c : cases) {
        // The files are placed again for every case, restoring any that an earlier case deleted.
        for (std::size_t i = 0; i < paths.size(); ++i) place_clip(paths[i], MB600, 1000 + static_cast<int>(i));
        // What is in force when the cleanup runs: protection off.
        bench.state().settings.with([&](Settings& s) {
            s.storage.auto_cleanup = true;
            s.storage.max_gb = 1;
            s.storage.protect_favorites = false;
            s.storage.favorites = favourites;
        });
        const std::size_t events_before = bench.events().size();
        run_bounded_cleanup(bench.app(), c.bound);
        std::vector<std::string> gone;
        for (const auto& p : paths) {
            if (!platform::exists(p)) gone.push_back(p);
        }
        EXPECT_EQ(gone, c.gone) << c.what;
        // An event is sent only when something was deleted.
        EXPECT_EQ(bench.events().size() - events_before, c.gone.empty() ? 0u : 1u) << c.what;
    }
    EXPECT_FALSE(test::log_has("só restam favoritos protegidos"));
}

TEST_F(ClipLibrary, ACleanupThatIsOffOrUnlimitedDoesNothing) {
    place_clip(in({"Jogo", "A.mp4"}), 2'000'000'000, 1000);
    // A limit of 0 with cleanup on, and cleanup off with a limit of 1, both leave a 2 GB clip in
    // place, with nothing logged and no event.
    for (auto [on, max] : {std::pair{true, 0u}, std::pair{false, 1u}}) {
        bench.state().settings.with([&](Settings& s) {
            s.storage.auto_cleanup = on;
            s.storage.max_gb = max;
        });
        run_auto_cleanup(bench.app());
        EXPECT_TRUE(platform::exists(in({"Jogo", "A.mp4"})));
    }
    EXPECT_FALSE(test::log_has("limpeza"));
    EXPECT_TRUE(bench.events().empty());
}

}  // namespace
}  // namespace mv
