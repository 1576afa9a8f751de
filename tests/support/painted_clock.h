#pragma once
// The wall clock a stand-in game window paints into each of its frames, and where: three rows of 16
// blocks of 20 x 20 pixels across the top of the window, black for 0 and white for 1, large enough
// to come through H.264 at any bitrate the capture uses. The first row holds the high 16 bits of the
// CLOCK_REALTIME milliseconds (taken modulo 2^32), the second the low 16 bits, the third the low 16
// bits inverted, so that a misread frame is told apart.
#include <cstdint>

namespace mv::test {

inline constexpr int kClockBlock = 20;
inline constexpr int kClockBits = 16;
inline constexpr int kClockRows = 3;
inline constexpr int kClockBandWidth = kClockBlock * kClockBits;  // 320
inline constexpr int kClockBandHeight = kClockBlock * kClockRows;  // 60

// Whether the block of `row` and `bit` (0 = leftmost, the highest bit) is white for `ms`.
inline bool clock_block_white(std::uint32_t ms, int row, int bit) {
    const int shift = kClockBits - 1 - bit;
    if (row == 0) return ((ms >> (16 + shift)) & 1u) != 0;
    if (row == 1) return ((ms >> shift) & 1u) != 0;
    return ((ms >> shift) & 1u) == 0;
}

}  // namespace mv::test
