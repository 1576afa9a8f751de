// A save's hold on ring segments, on plain files standing for them: the ring's writer is a write that
// truncates the ring's name, as the capture's FFmpeg does when it comes round to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/clip_assembly.h"
#include "capture/segment_hold.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> listed(const std::string& dir) {
    std::vector<std::string> out;
    for (const SegmentFile& s : list_segments(dir, "seg")) out.push_back(s.path);
    return sorted(out);
}

TEST(SegmentHold, AHeldSegmentKeepsItsMomentWhileTheRingWritesItsNameAnew) {
    test::TempDir dir;
    test::write_text(dir.file("seg003.ts"), "moment pressed");
    test::write_text(dir.file("seg004.ts"), "moment after");
    std::optional<SegmentHold> save(std::in_place);
    const auto held = save->take({dir.file("seg003.ts"), dir.file("seg004.ts")});
    ASSERT_EQ(held.size(), 2u);
    EXPECT_NE(held[0], dir.file("seg003.ts"));
    EXPECT_EQ(ring_name_of_held(held[0]), dir.file("seg003.ts"));
    EXPECT_EQ(ring_name_of_held(dir.file("seg003.ts")), std::nullopt);

    // The ring comes round: its name holds a later moment, the held file still the one chosen, and a
    // listing of the folder finds both.
    test::write_text(dir.file("seg003.ts"), "ring came round");
    EXPECT_EQ(test::read_text(held[0]), "moment pressed");
    EXPECT_EQ(listed(dir.path()), sorted({dir.file("seg003.ts"), held[0], held[1]}));

    // A reader that listed the ring name before the move reads the moment under the held name, and
    // once the ring has written the name anew, the moment there.
    EXPECT_EQ(read_listed_segment(dir.file("seg004.ts")).bytes, "moment after");

    // A second save that chose the held files from that listing shares them; nothing is moved again.
    std::optional<SegmentHold> second(std::in_place);
    EXPECT_EQ(second->take({held[0], held[1]}), held);

    // The first save ends: the second still reads both.
    save.reset();
    EXPECT_EQ(test::read_text(held[0]), "moment pressed");
    EXPECT_TRUE(platform::exists(held[1]));

    // The second ends: the segment whose name the ring has written anew goes, its moment has left the
    // buffer; the other is let go at once too, back under its ring name, whose moment it still is.
    second.reset();
    EXPECT_FALSE(platform::exists(held[0]));
    EXPECT_FALSE(platform::exists(held[1]));
    EXPECT_EQ(test::read_text(dir.file("seg004.ts")), "moment after");
    EXPECT_EQ(listed(dir.path()), sorted({dir.file("seg003.ts"), dir.file("seg004.ts")}));
}

// A reading of the ring finds each listed segment where it is when it reads it: moved out of the ring
// by a save, back under its ring name once the save has let it go, and nowhere once the ring has
// written that name anew (never the later moment in its place). What it holds stays out of the ring's
// reach until it ends; a segment a copy holds now leaves the ring, unless the ring wrote it anew.
TEST(RingReading, ReadsEachSegmentWhereItIsAndHoldsWhatItIsAsked) {
    test::TempDir dir;
    const auto base = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
    const auto write_at = [&](const std::string& name, const std::string& bytes, int second) {
        test::write_text(dir.file(name), bytes);
        std::filesystem::last_write_time(dir.file(name), base + std::chrono::seconds(second));
    };
    write_at("seg001.ts", std::string(188, 'G'), 0);
    write_at("seg002.ts", std::string(376, 'G'), 2);
    write_at("seg003.ts", "writing", 4);
    std::optional<SegmentHold> save(std::in_place);
    const std::string held = save->take({dir.file("seg002.ts")}).front();

    const RingReading reading(dir.path(), "seg", false);
    ASSERT_EQ(reading.segments().size(), 2u) << "the newest is still being written";
    const SegmentFile listed_held = reading.segments()[1];
    EXPECT_EQ(listed_held.path, held);
    // Let go: back under its ring name, and read there.
    save.reset();
    EXPECT_EQ(reading.read_whole(listed_held).bytes.size(), 376u);
    // The ring writes the name anew: the moment listed is gone, the later one is not read for it.
    write_at("seg002.ts", std::string(188 * 5, 'G'), 30);
    EXPECT_EQ(reading.read_whole(listed_held).kind, platform::ReadOutcome::Kind::not_found);

    // Held by a reading until it ends, under names the ring's writer does not touch.
    {
        RingReading holding(dir.path(), "seg", true);
        const auto paths = holding.hold(holding.segments());
        ASSERT_EQ(paths.size(), 3u);
        for (const std::string& path : paths) EXPECT_NE(ring_name_of_held(path), std::nullopt) << path;
        test::write_text(dir.file("seg001.ts"), "ring came round");
        EXPECT_EQ(test::read_text(paths[0]).size(), 188u);
    }
    EXPECT_EQ(listed(dir.path()), sorted({dir.file("seg001.ts"), dir.file("seg002.ts"), dir.file("seg003.ts")}))
        << "let go as the reading ends: back under their names, or gone where the ring wrote a name anew";
    EXPECT_EQ(test::read_text(dir.file("seg001.ts")), "ring came round");

    // A copy's segment leaves the ring; not once the ring has written its name anew.
    const std::uint64_t written = platform::modified_time(dir.file("seg002.ts")).value_or(0);
    EXPECT_FALSE(let_go_of_copied({written - 1, dir.file("seg002.ts")}));
    EXPECT_TRUE(platform::exists(dir.file("seg002.ts")));
    EXPECT_TRUE(let_go_of_copied({written, dir.file("seg002.ts")}));
    EXPECT_FALSE(platform::exists(dir.file("seg002.ts")));
}

// Two saves pressed together choose from listings of the same moment: the second finds the segment
// the first has just taken out of the ring, not a name that is gone.
TEST(SegmentHold, TwoSavesChoosingTheSameRingNamesShareTheHeldFiles) {
    test::TempDir dir;
    test::write_text(dir.file("seg005.ts"), "moment pressed");
    SegmentHold first, second;
    const auto taken = first.take({dir.file("seg005.ts")});
    EXPECT_EQ(second.take({dir.file("seg005.ts")}), taken);
    EXPECT_EQ(test::read_text(taken[0]), "moment pressed");
    // One never written is read where it was chosen, and fails there.
    EXPECT_EQ(second.take({dir.file("seg009.ts")}), std::vector<std::string>{dir.file("seg009.ts")});
}

// Saves take segments out of the ring and give them back while the ring writes its names anew; a
// reader lists the ring meanwhile, again and again. Each listing finds every moment of the ring once
// and where it begins, under the ring's name or the held one: never both, never neither.
TEST(SegmentHold, AListingFindsEachMomentOnceWhileSavesTakeAndRelease) {
    test::TempDir dir;
    constexpr int kNames = 6;
    const auto ring_name = [&](int i) { return dir.file("seg00" + std::to_string(i) + ".ts"); };
    // Moment m, written into the name m % kNames, begins m tenths of a second into the timeline.
    const auto moment_bytes = [](int m) { return test::pes_packet(0x100, static_cast<std::uint64_t>(m) * 9000, true); };
    for (int i = 0; i < kNames; ++i) test::write_text(ring_name(i), moment_bytes(i));

    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread saves([&] {
        for (int round = 1; !done; ++round) {
            SegmentHold save;
            std::vector<std::string> names;
            for (int i = 0; i < kNames; ++i) names.push_back(ring_name(i));
            const auto held = save.take(names);
            // The ring comes round to the names taken out of it: each new moment written whole first,
            // as a listing never counts a file still empty.
            for (int i = 0; i < kNames; ++i) {
                if (held[i] == names[i]) continue;  // not moved: the ring writes on the file being read
                const std::string next = dir.file("next.tmp");
                test::write_text(next, moment_bytes(round * kNames + i));
                ASSERT_TRUE(platform::move_no_replace(next, names[i]).ok());
            }
            ++rounds;
        }  // released: the moments the ring has written anew leave with it
    });
    std::string failure;
    int listings = 0;
    // However the two threads are given the processor, the saves go round many times meanwhile.
    for (; failure.empty() && (listings < 300 || rounds < 30); ++listings) {
        std::map<int, int> seen;  // moment, times
        std::set<int> names_seen;
        for (const RingSegment& s : list_ring_segments(dir.path(), "seg")) {
            if (!s.start) {
                failure = platform::path_file_name(s.path) + " listed without its start";
                break;
            }
            const int moment = static_cast<int>(*s.start * 10 + 0.5);
            ++seen[moment];
            names_seen.insert(moment % kNames);
        }
        for (const auto& [moment, times] : seen) {
            if (times != 1) failure = "moment " + std::to_string(moment) + " seen " + std::to_string(times) + " times";
        }
        if (failure.empty() && names_seen.size() != kNames) {
            failure = "a ring name's moment under neither name: " + std::to_string(names_seen.size()) + " of " +
                      std::to_string(kNames) + " found";
        }
        // The folder as a recording's copy lists it, a few times as cheap: every ring name there, or held.
        for (int again = 0; again < 4 && failure.empty(); ++again) {
            std::set<std::string> in_folder;
            for (const platform::FolderEntry& e : list_ring_folder(dir.path()).value_or(std::vector<platform::FolderEntry>{})) {
                const std::string path = dir.file(e.name);
                if (e.name.starts_with("seg")) in_folder.insert(ring_name_of_held(path).value_or(path));
            }
            if (in_folder.size() != kNames) {
                failure = "a ring name's segment missing from the folder: " + std::to_string(in_folder.size()) +
                          " of " + std::to_string(kNames) + " found";
            }
        }
    }
    done = true;
    saves.join();
    EXPECT_EQ(failure, "") << "in listing " << listings << ", after " << rounds << " rounds of the saves";
    sweep_released_segments();
}

}  // namespace
}  // namespace mv
