#pragma once
// Whether a saved clip or recording has sound over all of its picture: its notice says so when part
// of it has none (an audio FFmpeg that was restarted, fell behind or had ended).
#include <string>
#include <vector>

namespace mv {

// Seconds of the stretch [from, to] of the session timeline, which picture and sound share, that the
// sound files `sound` (segments in order, or one recording's copy) leave without sound: before their
// first sound, in the gaps between their frames and after their last one. All of it without files.
double sound_missing_seconds(const std::vector<std::string>& sound, double from, double to);

// Less than this missing is no hole a listener notices (a frame or two where a run was restarted).
inline constexpr double kNoticedSoundGap = 0.5;

// What a notice adds after the length when the sound is incomplete: ", som incompleto", else nothing.
std::string sound_note(bool incomplete);

}  // namespace mv
