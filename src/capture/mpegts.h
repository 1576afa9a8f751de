#pragma once
// Timestamps read straight from the packets of the MPEG-TS segments that the capture's FFmpeg runs
// write, without running FFmpeg: where a segment starts, how far each of its streams has got, and
// where the whole frames of one that was cut off end.
#include <cstdint>
#include <map>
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

// Where one stream of a run of appended segments has got: the timestamp (90 kHz) of its last frame
// kept, and where that frame ends (for AAC, after the samples it holds; otherwise at its timestamp).
struct TsStreamEnd {
    std::uint64_t last = 0;
    std::uint64_t end = 0;
    bool audio = false;
};
using TsStreamEnds = std::map<std::uint16_t, TsStreamEnd>;

// The part of a segment that continues streams that have got to `ends`: every frame of a stream
// stamped at or before that stream's last kept one is left out (a segment, or the part of one, that
// was taken already), the tables stay. `ends` moves on to the frames kept.
std::string ts_continuing(std::string_view bytes, TsStreamEnds& ends);
// Where the sound that `ends` holds stops and where the sound of `bytes` begins, in seconds, when
// more than a frame and a half lies between them: sound that is missing there.
std::optional<std::pair<double, double>> ts_sound_gap(const TsStreamEnds& ends, std::string_view bytes);

// The same bytes with every timestamp (PTS, DTS and the clock reference) moved `ticks` (90 kHz) earlier:
// a stretch of the timeline taken out of what comes after it. Only whole packets are kept.
std::string ts_shifted(std::string_view bytes, std::uint64_t ticks);
// Where the sound of `bytes` ends, in seconds: after the samples of the last frame of its slowest
// stream. Nothing when it holds no sound.
std::optional<double> ts_sound_end(std::string_view bytes);
// Where the picture of `bytes` stands still longer than `longer_than` seconds between two frames
// (seconds, from and to); `reached` carries the latest frame's timestamp from one part of a file to
// the next.
std::vector<std::pair<double, double>> ts_picture_gaps(std::string_view bytes, std::optional<std::uint64_t>& reached,
                                                       double longer_than);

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
