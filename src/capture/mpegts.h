#pragma once
// Timestamps read straight from the packets of the MPEG-TS segments that the capture's FFmpeg runs
// write, without running FFmpeg: where a segment starts, how far each of its streams has got, and
// where the whole frames of one that was cut off end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

inline constexpr std::size_t kTsPacket = 188;

// The start of a segment in seconds, as FFmpeg reports it: the first PES timestamp of its video
// stream, or the earliest of those of its audio streams when it has no video.
std::optional<double> ts_start_time(std::string_view bytes);
// How far every stream has got, in seconds: the smallest over the streams of their last PES
// timestamp. Everything before it is whole, also in a file that is still being written.
std::optional<double> ts_reached_time(std::string_view bytes);

// The bytes of a stream whose end was cut off (its FFmpeg ended mid-write) that hold only whole
// frames: those before its last PES, which lacks its end. 0 when no PES starts in them.
std::size_t ts_whole_frames(std::string_view bytes);

// The same read from a file: its first bytes for the start, its last ones for the time reached.
std::optional<double> segment_start_time(const std::string& path);
std::optional<double> segment_reached_time(const std::string& path);
// How far a run of segments (oldest first) has got: the time reached by the newest one that holds a
// timestamped packet. One just opened may hold only its tables, or nothing, yet.
std::optional<double> segments_reached_time(const std::vector<std::string>& paths);
// How much of a segment to read when it was cut off inside a packet, as a killed FFmpeg leaves its
// last one; nothing for a segment of whole packets (or one that cannot be read).
std::optional<std::uint64_t> segment_whole_length(const std::string& path);

}  // namespace mv
