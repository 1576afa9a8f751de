// A save's hold on ring segments, on plain files standing for them: the ring's writer is a write that
// truncates the ring's name, as the capture's FFmpeg does when it comes round to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "capture/clip_assembly.h"
#include "capture/segment_hold.h"
#include "platform/fs.h"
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

    // A second save that chose the held files from that listing shares them; nothing is moved again.
    std::optional<SegmentHold> second(std::in_place);
    EXPECT_EQ(second->take({held[0], held[1]}), held);

    // The first save ends: the second still reads both.
    save.reset();
    EXPECT_EQ(test::read_text(held[0]), "moment pressed");
    EXPECT_TRUE(platform::exists(held[1]));

    // The second ends: the segment whose name the ring has written anew goes, its moment has left the
    // buffer; the other is still the ring's only copy of its moment and stays until the ring comes round.
    second.reset();
    EXPECT_FALSE(platform::exists(held[0]));
    EXPECT_EQ(test::read_text(held[1]), "moment after");
    sweep_released_segments();
    EXPECT_TRUE(platform::exists(held[1]));
    test::write_text(dir.file("seg004.ts"), "ring came round");
    sweep_released_segments();
    EXPECT_FALSE(platform::exists(held[1]));
    EXPECT_EQ(listed(dir.path()), sorted({dir.file("seg003.ts"), dir.file("seg004.ts")}));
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

}  // namespace
}  // namespace mv
