#pragma once
// Timestamps read straight from the packets of the MPEG-TS segments that the capture's FFmpeg runs
// write, without running FFmpeg: where a segment starts and how far each of its streams has got.
#include <optional>
#include <string>
#include <string_view>

namespace mv {

// The start of a segment in seconds, as FFmpeg reports it: the first PES timestamp of its video
// stream, or the earliest of those of its audio streams when it has no video.
std::optional<double> ts_start_time(std::string_view bytes);
// How far every stream has got, in seconds: the smallest over the streams of their last PES
// timestamp. Everything before it is whole, also in a file that is still being written.
std::optional<double> ts_reached_time(std::string_view bytes);

// The same read from a file: its first bytes for the start, its last ones for the time reached.
std::optional<double> segment_start_time(const std::string& path);
std::optional<double> segment_reached_time(const std::string& path);

}  // namespace mv
