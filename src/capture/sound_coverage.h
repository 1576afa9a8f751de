#pragma once
// Whether a saved clip or recording has sound over all of its picture: its notice says so when part
// of it has none (an audio FFmpeg that was restarted, fell behind or had ended).
#include <string>
#include <utility>
#include <vector>

namespace mv {

// A stretch of the session timeline, from and to, in seconds.
using TimeSpan = std::pair<double, double>;

// Seconds of the stretch [from, to] of the session timeline, which picture and sound share, that the
// sound files `sound` (segments in order, or one recording's copy) leave without sound: before their
// first sound, in the gaps between their frames and after their last one. All of it without files.
double sound_missing_seconds(const std::vector<std::string>& sound, double from, double to);
// The same stretches one by one, in time order.
std::vector<TimeSpan> sound_missing_spans(const std::vector<std::string>& sound, double from, double to);

// Where picture files in order (a recording's copy and what follows it) stand still for longer than
// `longer_than` seconds between two frames: a pause of the capture, which leaves its hole in picture
// and sound alike.
std::vector<TimeSpan> picture_holes(const std::vector<std::string>& picture, double longer_than);

// Seconds of [from, to] where there is picture but no sound: the sound file's own gaps and the
// stretches `filled` with silence in it, less the picture's own holes.
double sound_missing_under_picture(const std::vector<std::string>& picture, const std::vector<std::string>& sound,
                                   const std::vector<TimeSpan>& filled, double from, double to);

// Less than this missing is no hole a listener notices (a frame or two where a run was restarted).
inline constexpr double kNoticedSoundGap = 0.5;

// What a notice adds after the length when the sound is incomplete: ", som incompleto", else nothing.
std::string sound_note(bool incomplete);

}  // namespace mv
