/*
 * Checks that synth_sound's four cue sounds are 16-bit mono PCM WAV at 44100 Hz. The tests cover
 * exact sizes and header fields, a silent first sample and a silent last 882 samples, a fixed
 * peak, and the pitch of each tone counted from sign changes. Little-endian readers take the
 * header fields and the samples straight from the returned byte string.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sounds/sounds.h"

namespace mv {
namespace {

// Reads a little-endian 32-bit value at offset at; the caller makes sure four bytes exist there.
std::uint32_t u32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t u16(const std::string& b, std::size_t at) {
    // Casting each byte through unsigned char keeps a high byte from being sign-extended before
    // the shift.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

std::vector<int> samples_of(const std::string& wav) {
    std::vector<int> s;
    // Samples start after the 44-byte header, and the int16_t cast turns each stored value back
    // into a signed one; a trailing odd byte is skipped.
    for (std::size_t at = 44; at + 1 < wav.size(); at += 2) s.push_back(static_cast<std::int16_t>(u16(wav, at)));
    return s;
}

// Counts neighbouring pairs in [from, to) whose signs differ, with zero counted as non-negative.
int sign_changes(const std::vector<int>& s, std::size_t from, std::size_t to) {
    int n = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if ((s[i - 1] < 0) != (s[i] < 0)) ++n;
    }
    return n;
}

TEST(CueSounds, SizesHeaderPeakAndSilentEdges) {
    const struct {
        std::size_t samples;
        std::size_t bytes;
    } cues[] = {{11245, 22534}, {11245, 22534}, {28885, 57814}, {14994, 30032}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("cue " + std::to_string(i));
        const std::string wav = synth_sound(i);
        const auto n = cues[i].samples;
        ASSERT_EQ(wav.size(), cues[i].bytes);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        // The RIFF size counts everything after its first 8 bytes: 36 header bytes plus the data.
        EXPECT_EQ(u32(wav, 4), 36 + 2 * n);
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32(wav, 16), 16u);
        EXPECT_EQ(u16(wav, 20), 1);  // PCM
        EXPECT_EQ(u16(wav, 22), 1);  // mono
        EXPECT_EQ(u32(wav, 24), 44100u);
        // The byte rate is 44100 samples times 2 bytes per mono sample.
        EXPECT_EQ(u32(wav, 28), 88200u);
        EXPECT_EQ(u16(wav, 32), 2);
        EXPECT_EQ(u16(wav, 34), 16);
        EXPECT_EQ(wav.substr(36, 4), "data");
        EXPECT_EQ(u32(wav, 40), 2 * n);

        const auto s = samples_of(wav);
        ASSERT_EQ(s.size(), n);
        EXPECT_EQ(s.front(), 0);
        // 882 samples are 20 ms at 44100 Hz.
        for (std::size_t k = n - 882; k < n; ++k) ASSERT_EQ(s[k], 0) << "tail sample " << k;
        bool sounding_before_tail = false;  // the later tone fades out just before the tail, not earlier
        // The 300 samples just before the silent tail.
        for (std::size_t k = n - 882 - 300; k < n - 882; ++k) sounding_before_tail |= s[k] != 0;
        EXPECT_TRUE(sounding_before_tail);
        int peak = 0;
        for (int x : s) peak = std::max(peak, std::abs(x));
        EXPECT_EQ(peak, 5242);
    }
}

TEST(CueSounds, TonesHaveTheirPitch) {
    // Where only one tone sounds, its sign changes twice per period (its octave is too weak to add any).
    const struct {
        int cue;
        std::size_t from, to;
        double hz;
    } spans[] = {
        {0, 100, 3307, 659.3},  {0, 4900, 10300, 880.0},  {1, 100, 3307, 880.0},   {1, 4900, 10300, 587.3},
        {2, 100, 3748, 987.8},  {2, 9800, 24200, 1318.5}, {3, 100, 5292, 311.1},   {3, 6200, 14000, 293.7},
    };
    for (const auto& span : spans) {
        SCOPED_TRACE("cue " + std::to_string(span.cue) + " at " + std::to_string(span.from));
        const auto s = samples_of(synth_sound(span.cue));
        // Two sign changes per period: 880 Hz over samples 4900 to 10300 gives 2 * 880 * 5400 /
        // 44100, about 215.5, within 3.
        const double expected = 2.0 * span.hz * static_cast<double>(span.to - span.from) / 44100.0;
        EXPECT_NEAR(sign_changes(s, span.from, span.to), expected, 3.0);
    }
    // The first two cues share a length but differ in content, and the same cue comes out the same
    // each time.
    EXPECT_NE(synth_sound(0), synth_sound(1));
    EXPECT_EQ(synth_sound(2), synth_sound(2));
}

}  // namespace
}  // namespace mv
