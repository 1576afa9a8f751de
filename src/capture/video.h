#pragma once
// Video encoding for the replay buffer: the encoder choice with its process-wide cache, the bitrate
// model, the video FFmpeg's arguments and the segment-muxer arguments shared with the audio FFmpeg.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/video_host.h"
#include "settings/settings.h"

namespace mv {

// Runs one probe (the FFmpeg path first) and tells whether it ended with exit code 0.
using EncoderProbe = std::function<bool(const std::vector<std::string>& argv)>;
// The real probe: starts the process and waits for its end.
bool run_encoder_probe(const std::vector<std::string>& argv);

// The encoder for a codec setting and an encoder preference, probed once per pair and cached for
// the program's run. Never empty.
std::string choose_encoder(const std::string& ffmpeg, const std::string& codec, const std::string& preference);
std::string choose_encoder(const std::string& ffmpeg, const std::string& codec, const std::string& preference,
                           platform::EncoderFamily family, const EncoderProbe& probe);
// Forgets the cached choice of a pair, so that the next session probes again.
void forget_encoder(const std::string& codec, const std::string& preference);

// The candidates in the order they are probed, and the choice when none works.
std::vector<std::string> encoder_candidates(std::string_view codec, std::string_view preference,
                                            platform::EncoderFamily family);
std::string fallback_encoder(platform::EncoderFamily family);

// The encoder's own options, the same for its probe and for the capture.
std::vector<std::string> backend_options(std::string_view encoder, std::string_view preference);

std::uint32_t video_bitrate_kbps(const Recording& recording);

// How one run's segments join the ring: the number of its first file (where the ring stood), the
// session time at which the run's own timestamps start, and whether every packet reaches the file at
// once (the audio's open segment otherwise stays empty until it closes).
struct SegmentRun {
    std::uint64_t first_number = 0;
    double timeline_offset = 0;
    bool flush_each_packet = false;
};

// The MPEG-TS muxer writes every timestamp this much past the packet's own time: twice FFmpeg's
// muxing delay, 0.7 s unless asked otherwise. A frame grabbed t seconds into the session carries
// t + kMuxerStampLead in the segments, picture and sound alike.
inline constexpr double kMuxerStampLead = 1.4;

// Appends the segment muxer: 2-second MPEG-TS segments "{prefix}%03d.ts" in `folder`, wrapping
// after ceil(clip_seconds / 2) + 10 files. The muxer cuts on the run's own timestamps, which start
// near 0, and writes them moved onto the session timeline by `timeline_offset`: a run started late
// in the session still cuts every 2 seconds instead of at every keyframe until it catches up. No
// muxer moves a negative first timestamp (the sound encoder's priming) to zero.
void segment_args(std::vector<std::string>& args, std::uint32_t clip_seconds, const std::string& folder,
                  const std::string& prefix, const SegmentRun& run = {});
std::uint64_t segment_wrap(std::uint32_t clip_seconds);

struct CaptureTarget {
    bool monitor = false;          // the first display output instead of a window
    std::uint64_t window = 0;      // the game window's handle
};

struct VideoRun {
    CaptureTarget target;
    // The run's own clock origin as Unix time: its first frame is stamped with the time since then.
    std::uint64_t clock_origin_us = 0;
    SegmentRun segments;  // where its segments continue the ring and the session timeline
    std::uint32_t fps = 60;             // already clamped to 10..240
    bool cursor = false;
    std::string encoder;
    const Recording* recording = nullptr;  // resolution, encoder preference, clip_seconds, bitrate
    bool gpu_allowed = true;
    std::string buffer_dir;
};

std::uint32_t clamp_capture_fps(std::uint32_t fps);

// When the encoder must start a keyframe: at the run's first frame and then at the first frame 2
// seconds after the last one. The segment muxer cuts at the first keyframe past each 2-second mark of
// the run's own clock, which starts when the run is launched; a run whose first frame comes seconds
// later (a slow start, a capture that delivered nothing for a while) has those marks behind it and
// cuts at every keyframe. Keyframes only every 2 seconds from the previous one, never several to catch
// up with the marks, keep its segments 2 seconds long either way.
std::string keyframe_expression(std::uint32_t fps);

// Arguments of the video FFmpeg (without the program path).
std::vector<std::string> video_ffmpeg_args(const VideoRun& run, const platform::VideoHost& host);

}  // namespace mv
