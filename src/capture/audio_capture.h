#pragma once
// The audio side of a capture run: the four stems, the audio FFmpeg's arguments, and the thread
// "capture-audio" that feeds that FFmpeg's eight-channel pipe.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "settings/settings.h"

namespace mv {

enum class Stem : std::uint8_t { Game = 0, Chat = 1, Other = 2, Mic = 3 };

// Selected stems in ascending order: Game (audio_game), Chat (audio_chat), Other (audio_other),
// Mic (audio_mic).
std::vector<Stem> selected_stems(const Recording& recording);

// Arguments of the audio FFmpeg (without the program path), for one run whose audio starts
// `offset_seconds` after the session clock's origin and whose first segment has `first_number`.
std::vector<std::string> audio_ffmpeg_args(const Recording& recording, const std::string& buffer_dir,
                                           double offset_seconds, std::uint64_t first_number = 0);

// How the capture starts the audio FFmpeg (`ffmpeg` the program, the rest as for audio_ffmpeg_args, its
// standard error to `log` when given). The sound cannot skip what it could not take as the picture skips
// frames, and it costs a fraction of the picture: it runs ahead of the picture's FFmpeg (high priority),
// and its pipe holds a second of sound for the moments it waits for a core.
platform::ProcessOptions audio_ffmpeg_options(const std::string& ffmpeg, const Recording& recording,
                                              const std::string& buffer_dir, double offset_seconds,
                                              std::uint64_t first_number, std::optional<std::string> log);

// Sound that has waited this long for the audio FFmpeg, beyond what its pipe holds, is given up with
// the run: the FFmpeg was held still, or is too slow for the clock on a starved machine, and the sound
// behind it would only fall further behind. The run is restarted where the clock stands.
inline constexpr std::chrono::seconds kMaxSoundWait{3};

// What one run hands to the thread "capture-audio"; the thread owns it from then on.
struct AudioCaptureJob {
    std::vector<Stem> stems;
    std::string game_name;
    std::map<std::string, std::string> routes;  // executable name -> mixer channel
    std::uint32_t game_pid = 0;
    std::shared_ptr<std::atomic<bool>> audio_stop;
    // The audio FFmpeg, whose standard input is the pipe; only this thread writes it, and it
    // closes the pipe when it ends (the capture loop waits for and ends the process itself).
    std::shared_ptr<platform::Process> pipe;
    std::uint64_t audio_start_filetime = 0;  // 100-ns units since 1601, read before the FFmpeg start
    // Set by the thread when its sound waited longer than kMaxSoundWait: it has ended, and the run
    // with it is to be restarted at once.
    std::shared_ptr<std::atomic<bool>> fell_behind;
};

// Body of the thread "capture-audio": runs until audio_stop is set or a pipe write fails.
void capture_audio_thread(AudioCaptureJob job);

}  // namespace mv
