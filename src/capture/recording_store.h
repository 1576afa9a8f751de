#pragma once
// A recording's copy as it lies on the disk, as the recording's thread and a later start both use it:
// its growing files read back, the record beside it, its assembly into the "_gravacao" clip, and
// keeping it for a later start or removing it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/manual_recording.h"
#include "capture/sound_coverage.h"

namespace mv {

inline constexpr const char* kEmptyRecording = "A gravação ficou vazia (nenhum quadro do jogo foi capturado).";

// The growing file as FFmpeg reads it: only its whole frames.
std::string growing_input(const GrowingFile& file);
// A copy whose writer was cut off (a crash, a power loss): its bytes up to the last frame that began
// in it, which may lack its end.
GrowingFile whole_frames_of(const std::string& path);

// What a recording's copy needs to become a recording, written beside it so that a copy left by a
// crash, or kept for want of room, can still be assembled by a later start.
struct CopyInfo {
    std::string game;
    std::string container;
    std::vector<std::string> titles;
};
void write_copy_info(const std::string& folder, const CopyInfo& info);
CopyInfo read_copy_info(const std::string& folder);

// When the recording began and when its stop was asked (100-ns units since 1601), each written whole
// beside the copy the moment it is known, with the session's timeline origin: a start after a crash
// takes from the ring what the copy lacks up to the stop (or the crash), never past it.
struct RecordingMoments {
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> stop;
    std::optional<std::uint64_t> origin;  // where the session's timeline began, when it had begun
    std::string damaged;                  // a record that is there but cannot be read: which, for the log
};
void write_recording_start(const std::string& folder, std::uint64_t start, std::optional<std::uint64_t> origin);
bool write_recording_stop(const std::string& folder, std::uint64_t at, std::optional<std::uint64_t> origin);
RecordingMoments read_recording_moments(const std::string& folder);
// The stop's moment on the picture's timeline, when both it and the origin are known.
std::optional<double> stop_picture_time(const RecordingMoments& moments);

// The stretches of the session timeline (seconds) where the copy's sound was missing from the buffer
// and was made up as silence, written whole beside the copy as they are made: a recovered recording
// tells of them as the recording would have.
void write_filled_sound(const std::string& folder, const std::vector<TimeSpan>& spans);
std::vector<TimeSpan> read_filled_sound(const std::string& folder);

struct Assembled {
    enum class Outcome { saved, empty, no_room, failed } outcome = Outcome::failed;
    std::string text;    // saved: the output path; otherwise what failed
    double seconds = 0;  // saved: the length of the file
    bool sound_incomplete = false;  // saved: part of its picture has no sound
};

bool copy_is_empty(const GrowingFile& video);
// Assembles a copy into a "_gravacao" clip in the game's folder, `end_at` (the picture's timeline)
// its last moment when given. The mux log and the record of the clip go in the copy's folder.
Assembled assemble_copy(const std::string& ffmpeg, const GrowingFile& video, const GrowingFile& audio,
                        const CopyInfo& info, const std::string& clips_dir, const std::string& copy_folder,
                        std::optional<double> end_at);

// Removes what a copy is made of, in an order a start after a crash can finish from; false at the
// first file that cannot be removed.
bool remove_copy_files(const std::string& folder);
// Moves a copy that could not be assembled out of the buffer folder to a folder of its own among the
// kept recordings; the folder it is in afterwards.
std::string keep_copy(const std::string& copy_dir, const std::string& kept_root, const std::string& game);
// The notice of a kept copy: where it is, why, and that a later start assembles it.
std::string kept_message(const std::string& opening, const Assembled& assembled, const std::string& kept);

std::uint32_t whole_seconds(double seconds);

}  // namespace mv
