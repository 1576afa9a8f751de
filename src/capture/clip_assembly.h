#pragma once
// The FFmpeg side of turning buffer segments into a clip: the segment listing, the start-time probe,
// the concat input, the audio track titles and the stream-copying run into MP4 or Matroska.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_capture.h"
#include "platform/folder.h"
#include "settings/settings.h"
#include "util/result.h"

namespace mv {

struct SegmentFile {
    std::uint64_t modified = 0;  // last write, 100-ns units since 1601
    std::string path;
};

// The sound of a clip: an FFmpeg input and how much earlier than the video it starts, in seconds.
struct AudioInput {
    std::string input;
    double offset = 0;
};

// Non-empty "{prefix}*.ts" files of a folder, oldest first (equal times by path); empty when unreadable.
std::vector<SegmentFile> list_segments(const std::string& folder, std::string_view prefix);
// The same from entries of the folder read already.
std::vector<SegmentFile> segments_of(const std::vector<platform::FolderEntry>& entries, const std::string& folder,
                                     std::string_view prefix);

// `frames` AAC frames of silence (stereo, 48 kHz) on each of `streams` tracks, the first one stamped
// `from` seconds, as MPEG-TS with the capture's track numbering; made by FFmpeg through a file in
// `folder`. Nothing when FFmpeg fails or there are fewer than two frames to make.
std::optional<std::string> silent_sound(const std::string& ffmpeg, const std::string& folder, double from,
                                        std::size_t frames, std::size_t streams);

// The sound segments of a clip one after another (as `segments_input` gives them), with a file of
// silence made in `folder` wherever sound is missing between two of them (the capture restarted), so
// that the sound after it keeps its place also for a reader that counts samples. The files made are
// added to `made`, for the caller to remove once the clip is assembled.
std::vector<std::string> sound_with_silence(const std::string& ffmpeg, const std::string& folder,
                                            const std::vector<std::string>& paths, std::vector<std::string>& made);

// The length (seconds from the video's start) at which the clip ends every stream together: where
// both the video and the sound have got. When the sound's time is missing or it stops more than
// kMaxSoundShortfall before the video (its FFmpeg had ended), the clip keeps all of its video and the
// sound ends early. Nothing when the video's times are missing.
inline constexpr double kMaxSoundShortfall = 2.0;
std::optional<double> common_length(std::optional<double> video_start, std::optional<double> video_reached,
                                    std::optional<double> sound_reached);

// One AAC frame in seconds: how near the sound counts as having reached the picture.
inline constexpr double kAacFrame = 1024.0 / 48000.0;

// Waits until the sound has reached `video_reached` within one AAC frame. The audio FFmpeg may run
// seconds behind the video when the machine is busy, and the sound it has not written yet is on its
// way: the wait goes on while it keeps coming, and ends when nothing new has come for kSoundStall (the
// FFmpeg has ended or stopped), once the video has gone kVideoAheadLimit seconds further, well before
// the ring overwrites the oldest segment of a clip (the ring holds 18 s beyond one), or as soon as
// `capturing` says the session ends.
inline constexpr std::chrono::seconds kSoundStall{5};
inline constexpr double kVideoAheadLimit = 10.0;
void wait_for_sound(const std::string& buffer_dir, double video_reached, const std::function<bool()>& capturing);

// "concat:a|b|c" with forward slashes.
std::string concat_input(const std::vector<std::string>& paths);
// An FFmpeg input that reads only the first `length` bytes of a file.
std::string file_part_input(const std::string& path, std::uint64_t length);
// How FFmpeg reads a segment that another follows: the file, or only its whole frames when its
// FFmpeg was ended inside a packet (the next segment's first packets would otherwise be read as the
// rest of that frame).
std::string segment_input(const std::string& path);

// An application heard on a stem, and when it was last heard (100-ns units since 1601).
struct HeardSource {
    std::string name;
    Stem stem = Stem::Game;
    std::int64_t last_heard = 0;
};

// One title per audio stream: "Mix", then one per stem, in ascending order ("Jogo — Discord, Spotify").
std::vector<std::string> track_titles(const std::vector<Stem>& stems, std::string_view game, std::int64_t threshold,
                                      const std::vector<HeardSource>& heard);
// The same for the recording's selected stems and the applications the audio capture has heard,
// read under the lock of that list.
std::vector<std::string> track_titles(const Recording& recording, std::string_view game, std::int64_t threshold);

// FFmpeg's arguments (without the program) for writing `temp_path`, `length` seconds of it when given.
std::vector<std::string> mux_clip_args(const std::string& container, const std::string& video_input,
                                       const std::optional<AudioInput>& audio,
                                       const std::vector<std::string>& titles, const std::string& temp_path,
                                       std::optional<double> length = std::nullopt);

// Copies the inputs into `output` through its ".part" file and moves it into place without ever
// replacing a file. On failure the ".part" stays, empty, as the name's reservation (the caller removes
// it when it gives up) and the error is the tail of FFmpeg's log.
Status mux_clip(const std::string& ffmpeg, const std::string& container, const std::string& video_input,
                const std::optional<AudioInput>& audio, const std::vector<std::string>& titles,
                const std::string& output, const std::string& log_folder,
                std::optional<double> length = std::nullopt);

// The length of a saved file as FFmpeg reads it; nothing when it cannot tell.
std::optional<double> saved_length(const std::string& ffmpeg, const std::string& file);
// The same read from the container's own header (MP4's movie header, Matroska's segment
// information), without FFmpeg; nothing for another kind of file or a header it cannot read.
std::optional<double> container_length(const std::string& file);

}  // namespace mv
