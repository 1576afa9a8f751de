// The clips library over what Linux file systems allow and Windows rarely shows: game folders that
// are links to elsewhere, and folder names that are not UTF-8.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "clips/clips.h"
#include "interface/interface.h"
#include "log.h"
#include "platform/fs.h"
#include "support/command_support.h"
#include "util/utf8.h"

namespace mv {
namespace {

using test::place_clip;

constexpr std::uint64_t kMB100 = 100'000'000;

// A clips folder with a real game folder, a game folder that is a link to a folder outside and a
// loose clip that is a link to a file outside.
class LinkedClips : public testing::Test {
protected:
    void SetUp() override {
        place_clip(in({"Real", "velho.mp4"}), 2 * kMB100, 1000);
        place_clip(in({"Real", "novo.mp4"}), 2 * kMB100, 5000);
        place_clip(outside("Jogo/antigo.mp4"), 20 * kMB100, 100);
        place_clip(outside("Jogo/recente.mkv"), 1 * kMB100, 6000);
        place_clip(outside("solto.mp4"), 20 * kMB100, 200);
        test::write_text(outside("Jogo/segredo.txt"), "x");
        ASSERT_EQ(::symlink(outside("Jogo").c_str(), in({"Jogo"}).c_str()), 0);
        ASSERT_EQ(::symlink(outside("solto.mp4").c_str(), in({"atalho.mp4"}).c_str()), 0);
        update_asset_scope(bench.app(), bench.clips_dir());
    }

    std::string in(std::initializer_list<std::string_view> parts) { return bench.in_clips(parts); }
    std::string outside(std::string_view rest) { return bench.env().dir().file("fora/" + std::string(rest)); }

    test::CommandBench bench;
};

TEST_F(LinkedClips, WhatTheListShowsThePageMayPlay) {
    const auto listed = collect_clips(bench.clips_dir());
    std::vector<std::string> paths;
    for (const auto& clip : listed) paths.push_back(clip.path);
    EXPECT_EQ(paths, (std::vector<std::string>{in({"Jogo", "recente.mkv"}), in({"Real", "novo.mp4"}),
                                               in({"Real", "velho.mp4"}), in({"atalho.mp4"}),
                                               in({"Jogo", "antigo.mp4"})}));
    for (const auto& path : paths) EXPECT_TRUE(page_may_read(path)) << path;

    // The link opens the listed clips, not the rest of the place it leads to.
    EXPECT_FALSE(page_may_read(in({"Jogo", "segredo.txt"})));
    EXPECT_FALSE(page_may_read(outside("Jogo/antigo.mp4")));
    EXPECT_FALSE(page_may_read(in({"Jogo", "..", "..", "fora", "solto.mp4"})));
    // What really lies inside stays readable: the previews.
    ASSERT_TRUE(platform::create_dirs(in({".thumbs"})));
    test::write_text(in({".thumbs", "Jogo_antigo.mp4.jpg"}), "jpg");
    EXPECT_TRUE(page_may_read(in({".thumbs", "Jogo_antigo.mp4.jpg"})));
    ASSERT_TRUE(platform::create_dirs(in({".thumbs", "v3"})));
    test::write_text(in({".thumbs", "v3", "Jogo~_antigo.mp4.jpg"}), "jpg");
    EXPECT_TRUE(page_may_read(in({".thumbs", "v3", "Jogo~_antigo.mp4.jpg"})));
}

TEST_F(LinkedClips, TheCleanupCountsAndDeletesOnlyWhatReallyLiesInside) {
    bench.state().settings.with([](Settings& s) {
        s.storage.auto_cleanup = true;
        s.storage.max_gb = 1;
    });
    // 4.5 GB listed, of which 0.4 GB really inside: under the limit, nothing goes.
    run_auto_cleanup(bench.app());
    EXPECT_EQ(collect_clips(bench.clips_dir()).size(), 5u);
    EXPECT_FALSE(test::log_has("limpeza automática"));

    // Over the limit inside: only the oldest real clip goes, though older linked ones are listed.
    place_clip(in({"Real", "grande.mp4"}), 7 * kMB100, 3000);
    run_auto_cleanup(bench.app());
    EXPECT_FALSE(platform::exists(in({"Real", "velho.mp4"})));
    for (const auto& kept : {outside("Jogo/antigo.mp4"), outside("solto.mp4"), in({"atalho.mp4"}),
                             outside("Jogo/recente.mkv"), in({"Real", "novo.mp4"}), in({"Real", "grande.mp4"})}) {
        EXPECT_TRUE(platform::exists(kept)) << kept;
    }
    EXPECT_TRUE(test::log_has("limpeza automática: removido " + in({"Real", "velho.mp4"})));
    EXPECT_FALSE(test::log_has("limpeza automática: removido " + in({"Jogo", "antigo.mp4"})));
}

// One rule for the page's file reads and the commands: a clip is a file the listing shows, through
// the links it follows; a link named like a clip that leads to any other file is none.
TEST_F(LinkedClips, TheListingThePageAndTheCommandsAgreeOnWhatIsAClip) {
    ASSERT_EQ(::symlink(outside("Jogo/segredo.txt").c_str(), in({"segredo.mp4"}).c_str()), 0);
    ASSERT_EQ(::symlink(outside("Jogo").c_str(), in({".oculta"}).c_str()), 0);
    ASSERT_EQ(::symlink(outside("Jogo").c_str(), in({"mirevolt-rec"}).c_str()), 0);
    place_clip(outside("Fundo/Sub/a.mp4"), kMB100, 100);
    ASSERT_EQ(::symlink(outside("Fundo").c_str(), in({"Fundo"}).c_str()), 0);

    std::vector<std::string> listed;
    for (const auto& clip : collect_clips(bench.clips_dir())) listed.push_back(clip.path);
    struct Case {
        std::string path;
        bool clip;
    };
    const Case cases[] = {
        {in({"Real", "novo.mp4"}), true},
        {in({"Jogo", "antigo.mp4"}), true},   // a linked game folder
        {in({"atalho.mp4"}), true},           // a linked clip
        {in({"segredo.mp4"}), false},         // a link named like a clip, to a text file
        {in({"Jogo", "segredo.txt"}), false},
        {in({".oculta", "antigo.mp4"}), false},  // hidden folders are not listed, links or not
        {in({"mirevolt-rec", "antigo.mp4"}), false},
        {in({"Fundo", "Sub", "a.mp4"}), false},  // deeper than a game folder
    };
    for (const auto& c : cases) {
        const bool shown = std::find(listed.begin(), listed.end(), c.path) != listed.end();
        EXPECT_EQ(shown, c.clip) << c.path;
        EXPECT_EQ(page_may_read(c.path), c.clip) << c.path;
        EXPECT_EQ(resolve_clip(bench.app(), c.path).ok(), c.clip) << c.path;
        EXPECT_EQ(bench.call("toggle_favorite", test::path_args(c.path)).ok, c.clip) << c.path;
    }
}

// A link inside the clips folder to another of its game folders, or to one of its clips, is only
// another way to the same files: each is listed, counted and deleted once.
TEST(ClipLinksInside, EachRealFileIsCountedAndDeletedOnce) {
    test::CommandBench bench;
    constexpr std::uint64_t kGB = 1'000'000'000;
    std::vector<std::string> clips;
    for (int i = 0; i < 10; ++i) {
        clips.push_back(bench.in_clips({"JogoA", "a" + std::to_string(i) + ".mp4"}));
        place_clip(clips.back(), kGB, 1000 + i);
    }
    ASSERT_EQ(::symlink(bench.in_clips({"JogoA"}).c_str(), bench.in_clips({"Alias"}).c_str()), 0);
    ASSERT_EQ(::symlink(clips[9].c_str(), bench.in_clips({"JogoB.mp4"}).c_str()), 0);
    ASSERT_EQ(::symlink(bench.clips_dir().c_str(), bench.in_clips({"Raiz"}).c_str()), 0);

    auto listed = collect_clips(bench.clips_dir());
    ASSERT_EQ(listed.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(listed[i].path, clips[9 - i]);
    // The page's list shows each clip once, a favourite stored by a link's path marks it.
    bench.state().settings.with([&](Settings& s) { s.storage.favorites = {bench.in_clips({"Alias", "a5.mp4"})}; });
    auto seen = bench.call("list_clips");
    ASSERT_TRUE(seen.ok);
    EXPECT_EQ(std::count(seen.text.begin(), seen.text.end(), '{'), 10) << seen.text;
    EXPECT_NE(seen.text.find("a5.mp4\",\"name\":\"a5\",\"game\":\"JogoA\",\"bytes\":1000000000,\"modified\":1005,\"favorite\":true"),
              std::string::npos)
        << seen.text;

    // 10 GB under a limit of 8: the two oldest go, a favourite or the last clip named through a
    // link is still spared.
    bench.state().settings.with([&](Settings& s) {
        s.storage.auto_cleanup = true;
        s.storage.max_gb = 8;
        s.storage.favorites = {bench.in_clips({"Alias", "a0.mp4"})};
    });
    bench.state().runtime.with([&](RuntimeState& r) { r.last_clip = bench.in_clips({"Alias", "a1.mp4"}); });
    run_auto_cleanup(bench.app());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(platform::exists(clips[i]), i != 2 && i != 3) << clips[i];
}

// A link among the clips to a clip in a hidden folder of the clips folder, which the listing does not
// show in its own place: removing the link would free nothing, so it is neither counted nor picked.
TEST(ClipLinksInside, ALinkToAClipTheListingDoesNotShowIsNeverCountedNorRemoved) {
    test::CommandBench bench;
    const std::string hidden = bench.in_clips({".guardados", "original.mp4"});
    const std::string alias = bench.in_clips({"Jogo", "alias.mp4"});
    const std::string old_real = bench.in_clips({"Jogo", "velho.mp4"});
    place_clip(hidden, 4 * kMB100, 100);
    place_clip(old_real, 2 * kMB100, 1000);
    place_clip(bench.in_clips({"Jogo", "novo.mp4"}), 7 * kMB100, 2000);
    ASSERT_EQ(::symlink(hidden.c_str(), alias.c_str()), 0);
    bench.state().settings.with([](Settings& s) {
        s.storage.auto_cleanup = true;
        s.storage.max_gb = 1;
    });

    // 0.9 GB of the folder's own clips: under the limit, whatever the link's 0.4 GB.
    run_auto_cleanup(bench.app());
    EXPECT_TRUE(platform::exists(alias));
    EXPECT_TRUE(platform::exists(old_real));
    EXPECT_FALSE(test::log_has("limpeza automática"));

    // Over it by real files: the oldest real clip goes, not the older link.
    place_clip(bench.in_clips({"Jogo", "outro.mp4"}), 2 * kMB100, 1500);
    run_auto_cleanup(bench.app());
    EXPECT_FALSE(platform::exists(old_real));
    EXPECT_TRUE(platform::exists(alias));
    EXPECT_TRUE(platform::exists(hidden));
    EXPECT_FALSE(test::log_has("limpeza automática: removido " + alias));
}

// A game folder whose name is not UTF-8: listed under the name as text, with U+FFFD for the stray
// byte, and the answer to the page is UTF-8 throughout.
TEST(ClipNames, AFolderNameThatIsNotUtf8IsListedAsText) {
    test::CommandBench bench;
    const std::string clip = bench.in_clips({"Jogo\xFF", "a.mp4"});
    place_clip(clip, 10, 1000);

    const auto listed = collect_clips(bench.clips_dir());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].game, "Jogo\xEF\xBF\xBD");
    EXPECT_TRUE(platform::exists(listed[0].path)) << "the path still reaches the file";

    auto seen = bench.call("list_clips");
    ASSERT_TRUE(seen.ok) << seen.text;
    EXPECT_TRUE(is_valid_utf8(seen.text)) << seen.text;
    EXPECT_NE(seen.text.find(R"("game":"Jogo)" "\xEF\xBF\xBD" R"(")"), std::string::npos) << seen.text;
}

}  // namespace
}  // namespace mv
