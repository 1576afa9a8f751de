#include "capture/recording.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include "actions/feedback.h"
#include "app.h"
#include "capture/clip_assembly.h"
#include "capture/clip_output.h"
#include "capture/manual_recording.h"
#include "capture/mpegts.h"
#include "capture/segment_hold.h"
#include "capture/session.h"
#include "capture/sound_coverage.h"
#include "capture/work_progress.h"
#include "clips/media.h"
#include "platform/disk.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "util/utf8.h"

namespace mv {

Guarded<ManualRecordingSlot>& manual_recording_slot() {
    static auto* slot = new Guarded<ManualRecordingSlot>(ManualRecordingSlot{});
    return *slot;
}

bool ask_recording_stop(ManualRecordingSlot& slot, std::uint64_t at) {
    if (!slot.stop) return false;
    if (slot.stop_asked_at) slot.stop_asked_at->store(at);
    slot.stop->store(true);
    slot.stop.reset();
    slot.stop_asked_at.reset();
    return true;
}

PlacementWatcher& placement_watcher() {
    static auto* watcher = new PlacementWatcher;
    return *watcher;
}

bool manual_recording_registered() {
    return manual_recording_slot().with([](ManualRecordingSlot& s) { return s.stop != nullptr || s.thread_running; });
}

bool manual_recording_running() {
    return manual_recording_slot().with([](ManualRecordingSlot& s) { return s.stop != nullptr; });
}

namespace {

constexpr const char* kNoRoomToWrite = "Erro ao gravar: disco cheio";

// Appends bytes of whole frames to a growing file; the error text of a failed write. A write the full
// disk cut short is taken back whole (the file as it was, `waits_for_room` set), to be written again
// once there is room: the disk may fill between a look at its room and the write.
Status append_whole(GrowingFile& target, std::string_view bytes) {
    if (platform::append_file(target.path, bytes)) {
        target.whole += bytes.size();
        return {};
    }
    const int code = platform::last_os_error();
    if (platform::is_disk_full_error(code) && platform::truncate_file(target.path, target.whole)) {
        target.waits_for_room = true;
        return make_error(kNoRoomToWrite);
    }
    // What reached the disk before the failure counts up to its last whole frame.
    const std::uint64_t size = platform::file_size(target.path).value_or(target.whole);
    if (size > target.whole) {
        const auto written = static_cast<std::size_t>(std::min<std::uint64_t>(size - target.whole, bytes.size()));
        target.whole += ts_whole_frames(bytes.substr(0, written));
    }
    return make_error("Erro ao gravar: " +
                      (platform::is_disk_full_error(code) ? std::string("disco cheio") : platform::os_error_text(code)));
}

// Whether the disk of a growing file takes `bytes` more (and the page they may begin).
bool room_for(const GrowingFile& file, std::uint64_t bytes) {
    const auto space = platform::disk_space(platform::path_parent(file.path));
    return !space || space->available >= bytes + 4096;
}

std::size_t audio_streams(const TsStreamEnds& ends) {
    return static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), [](const auto& e) { return e.second.audio; }));
}

}  // namespace

std::vector<SegmentFile> finished_segments(const std::vector<platform::FolderEntry>& entries, const std::string& folder,
                                          std::string_view prefix, bool final) {
    auto segments = segments_of(entries, folder, prefix);
    // The capture is still writing the newest one, unless it has just opened a next, still empty, file.
    const bool next_opened = !segments.empty() && std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
        return !e.is_dir && e.size == 0 && e.name.starts_with(prefix) && e.name.ends_with(".ts") &&
               e.modified >= segments.back().modified;
    });
    if (!final && !segments.empty() && !next_opened) segments.pop_back();
    return segments;
}

Status append_recording_segments(GrowingFile& video, GrowingFile& audio, const std::string& buffer_dir,
                                 std::uint64_t start, AppendedSegments& appended, bool final,
                                 const SilenceMaker& silence) {
    const std::pair<const char*, GrowingFile*> kinds[] = {{"seg", &video}, {"aud", &audio}};
    video.waits_for_room = audio.waits_for_room = false;
    for (const auto& [prefix, target] : kinds) {
        // A save may move a segment out of the ring at any moment: listed while none does, and read
        // under the name it has when read.
        const auto entries = list_ring_folder(buffer_dir);
        if (!entries) continue;
        auto segments = finished_segments(*entries, buffer_dir, prefix, final);
        // The sound begins with the segment under the video's first frame, found by the timestamps: the
        // video's FFmpeg may write seconds behind the sound's on a busy machine, so no sound is taken
        // before the video has begun.
        if (target == &audio && video.whole == 0) continue;
        std::optional<std::size_t> under_first_frame;
        if (target == &audio && audio.whole == 0 && video.whole > 0) {
            if (const auto v = segment_start_time(video.path)) {
                for (std::size_t i = 0; i < segments.size(); ++i) {
                    const auto a = listed_segment_start(segments[i].path);
                    if (a && *a <= *v) under_first_frame = i;
                }
            }
        }
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const auto& s = segments[i];
            if (under_first_frame ? i < *under_first_frame : s.modified + 2 * platform::kTicksPerSecond < start) continue;
            // Under its ring name, also once a save holds it: a segment copied already is not read again.
            const std::pair<std::string, std::uint64_t> key{ring_name_of_held(s.path).value_or(s.path), s.modified};
            if (!appended.insert(key).second) continue;
            auto read = read_listed_segment(s.path);
            if (read.kind == platform::ReadOutcome::Kind::not_found) return make_error(platform::os_error_text(2));
            if (read.kind != platform::ReadOutcome::Kind::ok) return make_error(read.error);
            std::string_view bytes = read.bytes;
            if (bytes.size() % kTsPacket != 0) bytes = bytes.substr(0, ts_whole_frames(bytes));
            // A segment written in part could not be continued: without room for it, none of it is written.
            const auto no_room = [&] {
                appended.erase(key);
                target->waits_for_room = true;
                return make_error(kNoRoomToWrite);
            };
            // A write taken back for want of room leaves the file as it was, and what it has taken too.
            const auto append = [&](std::string_view data, const TsStreamEnds& before) -> Status {
                Status r = append_whole(*target, data);
                if (!r && target->waits_for_room) {
                    target->ends = before;
                    appended.erase(key);
                }
                return r;
            };
            if (!room_for(*target, bytes.size())) return no_room();
            // Sound missing before this segment (a segment lost, an FFmpeg restarted) becomes silence of
            // its length, so that what follows keeps its place also for a reader that counts samples.
            if (target == &audio && silence) {
                if (const auto gap = ts_sound_gap(audio.ends, bytes)) {
                    const auto frames = static_cast<std::size_t>((gap->second - gap->first) / kAacFrame + 1e-6);
                    if (const auto made = silence(gap->first, frames, audio_streams(audio.ends))) {
                        if (!room_for(audio, made->size() + bytes.size())) return no_room();
                        const TsStreamEnds before = audio.ends;
                        const std::string filler = ts_continuing(*made, audio.ends);
                        if (ts_start_time(filler)) {
                            if (Status r = append(filler, before); !r) return r;
                            audio.filled_seconds += gap->second - gap->first;
                        }
                    }
                }
            }
            // A segment, or the part of one, taken already (seen again under a newer time) is not repeated.
            const TsStreamEnds before = target->ends;
            const std::string continuing = ts_continuing(bytes, target->ends);
            if (!ts_start_time(continuing)) continue;
            if (Status r = append(continuing, before); !r) return r;
        }
    }
    return {};
}

std::string recording_duration_text(std::uint32_t d) {
    if (d <= 59) return std::to_string(d) + " s";
    return std::to_string(d / 60) + " min " + std::to_string(d % 60) + " s";
}

namespace {

// A session is held and not asked to stop: the recording's sign to keep copying.
bool session_capturing() {
    return capture_session_slot().with([](std::optional<CaptureSession>& s) { return s && !s->stop->load(); });
}

// Where the session's timeline began, when its capture thread has begun it.
std::optional<std::uint64_t> session_timeline_origin() {
    return capture_session_slot().with([](std::optional<CaptureSession>& s) -> std::optional<std::uint64_t> {
        if (!s || s->timeline_origin == 0) return std::nullopt;
        return s->timeline_origin;
    });
}

// What a recording's copy needs to become a recording, written beside it so that a copy left by a
// crash, or kept for want of room, can still be assembled by a later start.
constexpr const char* kCopyInfoName = "gravacao.txt";

struct CopyInfo {
    std::string game;
    std::string container;
    std::vector<std::string> titles;
};

std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// Replaces a small file of the copy whole or not at all: a crash while writing leaves the old one.
bool write_whole(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    auto file = platform::WriteFile::create(temp);
    if (!file || !file->write_all(text) || !file->flush() || !file->close() || !platform::rename_replace(temp, path)) {
        (void)platform::remove_file(temp);
        return false;
    }
    return true;
}

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    const auto read = platform::read_file(path);
    if (read.kind != platform::ReadOutcome::Kind::ok) return lines;
    std::size_t at = 0;
    while (at < read.bytes.size()) {
        std::size_t end = read.bytes.find('\n', at);
        if (end == std::string::npos) end = read.bytes.size();
        lines.push_back(to_valid_utf8(std::string_view(read.bytes).substr(at, end - at)));
        at = end + 1;
    }
    return lines;
}

void write_copy_info(const std::string& folder, const CopyInfo& info) {
    std::string text = one_line(info.game) + "\n" + one_line(info.container) + "\n";
    for (const std::string& title : info.titles) text += one_line(title) + "\n";
    (void)write_whole(platform::path_join(folder, kCopyInfoName), text);
}

CopyInfo read_copy_info(const std::string& folder) {
    CopyInfo info;
    const std::vector<std::string> lines = lines_of(platform::path_join(folder, kCopyInfoName));
    if (!lines.empty()) info.game = lines[0];
    if (lines.size() > 1) info.container = lines[1];
    if (lines.size() > 2) info.titles.assign(lines.begin() + 2, lines.end());
    return info;
}

// Which clip a copy becomes, written before the clip is made and completed once it is in place: a
// start after a crash that finds that clip only finishes removing the copy, never makes it twice.
constexpr const char* kPlacementName = "destino.txt";

struct Placement {
    std::string clip;  // full path
    // Once the clip is in place: what its notice says.
    std::optional<std::uint64_t> milliseconds;
    bool sound_incomplete = false;
};

bool write_placement(const std::string& folder, const Placement& placement) {
    std::string text = one_line(placement.clip) + "\n";
    if (placement.milliseconds) {
        text += std::to_string(*placement.milliseconds) + "\n" + (placement.sound_incomplete ? "1" : "0") + "\n";
    }
    return write_whole(platform::path_join(folder, kPlacementName), text);
}

std::optional<Placement> read_placement(const std::string& folder) {
    const std::vector<std::string> lines = lines_of(platform::path_join(folder, kPlacementName));
    if (lines.empty() || lines[0].empty()) return std::nullopt;
    Placement placement{lines[0]};
    std::uint64_t ms = 0;
    if (lines.size() > 2 && !lines[1].empty() &&
        std::from_chars(lines[1].data(), lines[1].data() + lines[1].size(), ms).ptr == lines[1].data() + lines[1].size()) {
        placement.milliseconds = ms;
        placement.sound_incomplete = lines[2] == "1";
    }
    return placement;
}

void placement_step(PlacementStep step, std::string_view file = {}) {
    if (const PlacementWatcher& watcher = placement_watcher()) watcher(step, file);
}

// The growing file as FFmpeg reads it: only its whole frames.
std::string growing_input(const GrowingFile& file) {
    const auto size = platform::file_size(file.path);
    return size && *size > file.whole ? file_part_input(file.path, file.whole) : file.path;
}

// A copy whose writer was cut off (a crash, a power loss): its bytes up to the last frame that began
// in it, which may lack its end.
GrowingFile whole_frames_of(const std::string& path) {
    GrowingFile file{path};
    const auto size = platform::file_size(path);
    if (!size || *size == 0) return file;
    constexpr std::uint64_t kTail = 2 * 1024 * 1024;
    const std::uint64_t from = *size > kTail ? (*size - kTail) / kTsPacket * kTsPacket : 0;
    const auto tail = platform::read_file_part(path, from, static_cast<std::size_t>(*size - from));
    if (tail.kind != platform::ReadOutcome::Kind::ok) return file;
    const std::size_t whole = ts_whole_frames(tail.bytes);
    file.whole = whole > 0 ? from + whole : *size / kTsPacket * kTsPacket;
    return file;
}

// On a busy machine the sound's FFmpeg may close its segments seconds after the picture's: they are
// copied as they close, while they keep coming, until the sound reaches `until` (the picture's last
// frame, or the stop).
template <typename Copy>
void catch_up_sound(const GrowingFile& video, const GrowingFile& audio, std::optional<double> until, const Copy& copy) {
    constexpr auto kLimit = std::chrono::seconds(10);
    constexpr auto kStall = kSoundStall;  // longer than a segment takes on a busy machine
    if (audio.whole == 0) return;
    if (!until) until = segment_reached_time(video.path);
    if (!until) return;
    const auto started = std::chrono::steady_clock::now();
    auto moved = started;
    std::uint64_t copied = audio.whole;
    while (session_capturing() && !buffer_paused_for_full_disk()) {
        const auto sound_reached = segment_reached_time(audio.path);
        if (!sound_reached || *sound_reached >= *until - kAacFrame) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - started >= kLimit || now - moved >= kStall) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (!copy(false)) return;
        if (audio.whole > copied) {
            copied = audio.whole;
            moved = std::chrono::steady_clock::now();
        }
    }
}

// Copies the segments that close after the stop until the picture has passed the stop's moment on
// the picture's timeline; false when the session ended first or a copy failed.
template <typename Copy>
bool copy_past(const GrowingFile& video, double stop_at, const Copy& copy) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < until) {
        if (!copy(false)) return false;
        const auto reached = segment_reached_time(video.path);
        if (reached && *reached >= stop_at) return true;
        if (!session_capturing()) return copy(true);
        // Nothing more comes while the capture stands still on a full disk.
        if (buffer_paused_for_full_disk()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Room the clips folder's disk needs for an assembly of `bytes` of copy: the copy, a margin for the
// container's own tables, and a little for everything else that writes there meanwhile.
bool has_room_for(const std::string& clips_dir, std::uint64_t bytes) {
    const auto space = platform::disk_space(clips_dir);
    return !space || space->available >= bytes + bytes / 16 + 4 * 1024 * 1024;
}

// How soon the capture pauses once the buffer's disk is full: its FFmpeg may write a segment's last
// bytes only as it closes it, and its end is seen within a monitor step.
constexpr auto kPauseSeenWithin = std::chrono::seconds(5);

constexpr const char* kCutByPause = "Pasta do buffer sem espaço em disco: o replay buffer pausou";

constexpr const char* kEmptyRecording = "A gravação ficou vazia (nenhum quadro do jogo foi capturado).";

bool copy_is_empty(const GrowingFile& video) { return !platform::exists(video.path) || video.whole == 0; }

struct Assembled {
    enum class Outcome { saved, empty, no_room, failed } outcome = Outcome::failed;
    std::string text;    // saved: the output path; otherwise what failed
    double seconds = 0;  // saved: the length of the file
    bool sound_incomplete = false;  // saved: part of its picture has no sound
};

std::uint64_t whole_milliseconds(double seconds) {
    return seconds > 0 ? static_cast<std::uint64_t>(std::min(seconds * 1000 + 0.5, 1e15)) : 0;
}

// Part of the first `seconds` of the copy's picture has no sound in it.
bool copy_lacks_sound(const GrowingFile& video, const GrowingFile& audio, double seconds) {
    if (!platform::exists(audio.path) || audio.whole == 0) return false;
    const auto v = segment_start_time(video.path);
    return v && audio.filled_seconds + sound_missing_seconds({audio.path}, *v, *v + seconds) > kNoticedSoundGap;
}

// Assembles a copy into a "_gravacao" clip in the game's folder, `end_at` (the picture's timeline)
// its last moment when given. The mux log and the record of the clip go in the copy's folder.
Assembled assemble_copy(const std::string& ffmpeg, const GrowingFile& video, const GrowingFile& audio,
                        const CopyInfo& info, const std::string& clips_dir, const std::string& copy_folder,
                        std::optional<double> end_at) {
    using Outcome = Assembled::Outcome;
    if (copy_is_empty(video)) return {Outcome::empty, kEmptyRecording, 0};
    Recording recording;
    recording.container = info.container;
    auto output = clip_output_path(recording, clips_dir, info.game, "_gravacao", 0);
    if (!output) return {Outcome::failed, output.error(), 0};
    const std::uint64_t bytes = video.whole + audio.whole;
    if (!has_room_for(clips_dir, bytes)) {
        (void)platform::remove_file(part_path(*output));
        return {Outcome::no_room, "disco cheio na pasta dos clipes", 0};
    }

    const auto v = segment_start_time(video.path);
    std::optional<AudioInput> sound;
    std::optional<double> length;
    if (platform::exists(audio.path) && audio.whole > 0) {
        const auto a = segment_start_time(audio.path);
        if (!v || !a) feedback().log("gravação com som sem alinhamento: início do vídeo ou do áudio não lido");
        sound = AudioInput{growing_input(audio), v && a ? *v - *a : 0.0};
        // The last segments of the two kinds close a moment apart: end every stream together.
        if (v && a) length = common_length(v, segments_reached_time({video.path}), segments_reached_time({audio.path}));
    }
    if (v && end_at && *end_at > *v) {
        length = std::min(length.value_or(*end_at - *v), *end_at - *v);
        char span[96];
        std::snprintf(span, sizeof span, "gravação: do segundo %.3f ao %.3f da imagem", *v, *v + *length);
        feedback().log(span);
    }
    const std::vector<std::string> titles = sound ? info.titles : std::vector<std::string>{};
    const std::string placement = platform::path_join(copy_folder, kPlacementName);
    (void)write_placement(copy_folder, {*output});
    placement_step(PlacementStep::clip_named);
    if (auto muxed = mux_clip(ffmpeg, info.container, growing_input(video), sound, titles, *output, copy_folder, length);
        !muxed) {
        feedback().log("ffmpeg (gravação): " + muxed.error());
        // Never naming a clip that another recording may take once this reservation is gone.
        (void)platform::remove_file(placement);
        (void)platform::remove_file(part_path(*output));
        if (!has_room_for(clips_dir, bytes)) return {Outcome::no_room, "disco cheio na pasta dos clipes", 0};
        return {Outcome::failed, "O FFmpeg não conseguiu montar a gravação.", 0};
    }
    placement_step(PlacementStep::clip_placed);
    const double seconds = saved_length(ffmpeg, *output).value_or(length.value_or(0));
    const bool incomplete = sound && copy_lacks_sound(video, audio, seconds);
    (void)write_placement(copy_folder, {*output, whole_milliseconds(seconds), incomplete});
    placement_step(PlacementStep::clip_recorded);
    return {Outcome::saved, *output, seconds, incomplete};
}

// The clip a copy's record names, when it is in place whole: only a finished clip is ever moved
// under its final name, and its header still tells its length.
std::optional<Assembled> placed_clip(const std::string& ffmpeg, const std::string& folder, const GrowingFile& video,
                                     const GrowingFile& audio) {
    using Outcome = Assembled::Outcome;
    auto placement = read_placement(folder);
    if (!placement || !platform::is_file(placement->clip)) return std::nullopt;
    if (!placement->milliseconds) {
        // Stopped before the notice's facts were written: the copy is still whole, and tells them.
        const auto seconds = saved_length(ffmpeg, placement->clip);
        if (!seconds) return std::nullopt;
        placement->milliseconds = whole_milliseconds(*seconds);
        placement->sound_incomplete = copy_lacks_sound(video, audio, *seconds);
        (void)write_placement(folder, *placement);
    } else if (!saved_length(ffmpeg, placement->clip)) {
        return std::nullopt;
    }
    return Assembled{Outcome::saved, placement->clip, static_cast<double>(*placement->milliseconds) / 1000.0,
                     placement->sound_incomplete};
}

std::uint32_t whole_seconds(double seconds) {
    return seconds > 0 ? static_cast<std::uint32_t>(std::min(seconds + 0.5, 4294967295.0)) : 0;
}

// A folder among the kept recordings is one of this program's copies only when it holds the copy's
// marker (or, its removal cut short, the record of its clip); anything else there is the user's and
// is never assembled nor removed.
bool is_recording_copy(const std::string& folder) {
    const auto entries = platform::list_folder(folder);
    if (!entries) return false;
    return std::any_of(entries->begin(), entries->end(), [](const platform::FolderEntry& e) {
        return !e.is_dir && (e.name == kCopyInfoName || e.name == kPlacementName);
    });
}

// A name keep_copy gives: "..._gravacao" or "..._gravacao_{n}".
bool is_kept_copy_name(std::string_view name) {
    const std::string_view tag = "_gravacao";
    if (name.ends_with(tag)) return true;
    const std::size_t at = name.rfind("_gravacao_");
    if (at == std::string_view::npos || at + tag.size() + 1 >= name.size()) return false;
    const std::string_view n = name.substr(at + tag.size() + 1);
    return std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes what a copy is made of: its sound, logs and leftovers first, then its picture (by which a
// start knows a copy), its marker, and last its record of the clip. Cut short anywhere, what is left
// is a copy a start finishes removing, never one it assembles again. Stops at the first file that
// cannot be removed; false then.
bool remove_copy_files(const std::string& folder) {
    const auto entries = platform::list_folder(folder);
    if (!entries) return !platform::exists(folder);
    const auto rank = [](const std::string& name) -> int {
        if (name == kPlacementName) return 3;
        if (name == kCopyInfoName) return 2;
        if (name == "video.ts") return 1;
        const bool own = name == "audio.ts" || name.ends_with(".txt.tmp") ||
                         (name.starts_with("mux-") && name.ends_with(".log")) ||
                         (name.starts_with("silencio-") && name.ends_with(".ts"));
        return own ? 0 : -1;
    };
    std::vector<std::pair<int, std::string>> own;
    for (const platform::FolderEntry& e : *entries) {
        if (!e.is_dir && rank(e.name) >= 0) own.emplace_back(rank(e.name), e.name);
    }
    std::sort(own.begin(), own.end());
    for (const auto& [order, name] : own) {
        if (!platform::remove_file(platform::path_join(folder, name))) return false;
        placement_step(PlacementStep::copy_file_removed, name);
    }
    return true;
}

// Removes a copy and then its folder, unless something else is in it.
void remove_copy(const std::string& folder) {
    if (!remove_copy_files(folder) || !platform::remove_empty_folder(folder)) {
        feedback().log("pasta da gravação guardada mantida, pois contém outros arquivos: " + folder);
    }
}

// Moves a copy that could not be assembled out of the buffer folder, which the session's end
// removes, to a folder of its own among the kept recordings; the folder it is in afterwards.
std::string keep_copy(const std::string& copy_dir, const std::string& kept_root, const std::string& game) {
    if (!platform::create_dirs(kept_root)) return copy_dir;
    const platform::LocalTime t = platform::local_time_now();
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d_%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    const std::string base = clip_subfolder_name(game) + "_" + date + "_gravacao";
    for (int n = 1; n < 1000; ++n) {
        const std::string kept = platform::path_join(kept_root, n == 1 ? base : base + "_" + std::to_string(n));
        if (platform::exists(kept)) continue;
        const auto moved = platform::rename_no_replace(copy_dir, kept);
        if (moved && *moved) return kept;
        if (moved) continue;
        // On another disk: copied file by file, and the copy left in place unless all of it got there.
        const auto entries = platform::list_folder(copy_dir);
        if (!entries || !platform::create_dirs(kept)) return copy_dir;
        for (const platform::FolderEntry& e : *entries) {
            if (e.is_dir) continue;
            if (!platform::copy_file(platform::path_join(copy_dir, e.name), platform::path_join(kept, e.name))) {
                (void)platform::remove_tree(kept);
                return copy_dir;
            }
        }
        (void)platform::remove_tree(copy_dir);
        return kept;
    }
    return copy_dir;
}

struct RecordingOutcome {
    Assembled assembled;
    std::string cut_short;  // why the copying stopped before the end, when it did
    std::string kept;       // the folder that holds the copy, when it could not be assembled
};

RecordingOutcome record_and_assemble(const RecordingJob& job, std::uint64_t start) {
    GrowingFile video{platform::path_join(job.rec_dir, "video.ts")};
    GrowingFile audio{platform::path_join(job.rec_dir, "audio.ts")};
    const std::int64_t threshold =
        static_cast<std::int64_t>(start) - 2 * static_cast<std::int64_t>(platform::kTicksPerSecond);
    CopyInfo info{job.game, job.recording.container, track_titles(job.recording, job.game, threshold)};
    write_copy_info(job.rec_dir, info);
    // The copies grow while the recording goes on: the program's end waits for them as it does for the assembly.
    const WatchedFile watched_video(video.path), watched_audio(audio.path);
    AppendedSegments appended;
    // A failed copy ends the recording there; what was copied until then is still assembled.
    std::string cut_short;
    SilenceMaker silence;
    if (const auto ffmpeg = feedback().find_ffmpeg()) {
        silence = [ffmpeg = *ffmpeg, folder = job.rec_dir](double from, std::size_t frames, std::size_t streams) {
            return silent_sound(ffmpeg, folder, from, frames, streams);
        };
    }
    const auto copy = [&](bool final) {
        auto r = append_recording_segments(video, audio, job.buffer_dir, start, appended, final, silence);
        if (!r) cut_short = r.error();
        return r.ok();
    };

    bool copying = true;
    std::optional<std::uint64_t> stopped_at;
    // Since when the copy's disk has had no room for the next segment.
    std::optional<std::chrono::steady_clock::time_point> no_room_since;
    while (copying && session_capturing()) {
        copying = copy(false);
        if (!copying && (video.waits_for_room || audio.waits_for_room)) {
            // The buffer's disk is full: the capture pauses on it, and the copy waits with it for room
            // (the capture takes a moment to see it). A disk of the copy's own that fills ends it here.
            const auto now = std::chrono::steady_clock::now();
            if (!no_room_since) no_room_since = now;
            if (buffer_paused_for_full_disk() || now - *no_room_since < kPauseSeenWithin) {
                copying = true;
                cut_short.clear();
            }
        } else {
            no_room_since.reset();
        }
        // The stop is seen within a few milliseconds.
        for (int i = 0; copying && i < 100 && !job.stop->load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (job.stop->load()) {
            // The press's own moment: the copy just before may have kept this thread from the flag a while.
            const std::uint64_t asked = job.stop_asked_at ? job.stop_asked_at->load() : 0;
            stopped_at = asked != 0 ? asked : platform::system_time_now();
            break;
        }
    }
    std::optional<double> end_at;
    if (copying && !buffer_paused_for_full_disk()) {
        const auto origin = session_timeline_origin();
        if (stopped_at && origin && session_capturing()) {
            // The picture at the stop's moment is in a segment that closes after it.
            end_at = picture_time_of(*stopped_at, *origin);
            if (copy_past(video, *end_at, copy)) catch_up_sound(video, audio, end_at, copy);
        } else if (session_capturing()) {
            // The segment being written at the stop is finished by then.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            if (copy(false)) catch_up_sound(video, audio, std::nullopt, copy);
        } else {
            (void)copy(true);
        }
    }

    // Ended while the capture stood still on a full disk: it holds what came before the pause, the
    // segments the pause cut off included as far as the disk takes them; the pause is the cause.
    if (copying && buffer_paused_for_full_disk()) {
        (void)append_recording_segments(video, audio, job.buffer_dir, start, appended, true, silence);
        cut_short = kCutByPause;
    }

    RecordingOutcome outcome;
    outcome.cut_short = cut_short;
    const auto ffmpeg = feedback().find_ffmpeg();
    if (copy_is_empty(video)) {
        outcome.assembled = {Assembled::Outcome::empty, kEmptyRecording, 0};
    } else if (!ffmpeg) {
        outcome.assembled = {Assembled::Outcome::failed, "FFmpeg não encontrado.", 0};
    } else {
        info.titles = track_titles(job.recording, job.game, threshold);
        outcome.assembled = assemble_copy(*ffmpeg, video, audio, info, job.clips_dir, job.rec_dir, end_at);
    }
    const auto result = outcome.assembled.outcome;
    if (result == Assembled::Outcome::no_room || result == Assembled::Outcome::failed) {
        if (video.whole > 0) {
            // Never thrown away for want of an assembly: kept until a start can assemble it.
            write_copy_info(job.rec_dir, info);
            const std::string kept =
                keep_copy(job.rec_dir, kept_recordings_dir(platform::path_parent(job.buffer_dir)), job.game);
            // Left in the buffer folder, the copy goes with the session: never announced as kept.
            if (kept != job.rec_dir) {
                outcome.kept = kept;
            } else {
                feedback().log("gravação não guardada: não foi possível movê-la para fora da pasta do buffer");
            }
        }
    }
    return outcome;
}

// The notice of a kept copy: where it is, why, and that a later start assembles it.
std::string kept_message(const std::string& opening, const Assembled& assembled, const std::string& kept) {
    return opening + " " + kept + " (" + assembled.text + "). O Mirevolt monta a gravação ao abrir de novo" +
           (assembled.outcome == Assembled::Outcome::no_room ? " com espaço na pasta dos clipes." : ".");
}

}  // namespace

std::string kept_recordings_dir(const std::string& temp_dir) { return platform::path_join(temp_dir, "mirevolt-gravacoes"); }

void keep_left_recording(const std::string& temp_dir) {
    const std::string buffer_dir = buffer_dir_of(temp_dir);
    const std::string copy_dir = platform::path_join(buffer_dir, "mirevolt-rec");
    const auto video = platform::file_size(platform::path_join(copy_dir, "video.ts"));
    // Also a copy whose clip was in place and whose removal was cut short: its notice is still due.
    if ((video && *video > 0) || platform::is_file(platform::path_join(copy_dir, kPlacementName))) {
        const CopyInfo info = read_copy_info(copy_dir);
        // Only a marked copy is ever assembled or removed from among the kept recordings: marked
        // before it moves, so that no crash leaves it there unmarked.
        if (!is_recording_copy(copy_dir)) write_copy_info(copy_dir, info);
        const std::string kept = keep_copy(copy_dir, kept_recordings_dir(temp_dir), info.game);
        if (kept == copy_dir) {
            feedback().log("gravação de uma execução anterior não pôde ser guardada; continua em " + copy_dir);
            return;
        }
        if (!is_recording_copy(kept)) write_copy_info(kept, info);
    }
    if (platform::exists(buffer_dir)) (void)platform::remove_dir_all(buffer_dir);
}

void assemble_kept_recordings(App& app, const std::string& temp_dir, const std::string& clips_dir,
                              const std::string& container) {
    const std::string kept_root = kept_recordings_dir(temp_dir);
    const auto entries = platform::list_folder(kept_root);
    if (!entries) return;
    bool changed = false;
    for (const platform::FolderEntry& e : *entries) {
        if (!e.is_dir) continue;
        const std::string folder = platform::path_join(kept_root, e.name);
        if (!is_recording_copy(folder)) {
            // The folder of a copy whose removal was cut short after its last file.
            if (is_kept_copy_name(e.name) && platform::remove_empty_folder(folder)) continue;
            feedback().log("pasta que não é uma gravação guardada deixada como está: " + folder);
            continue;
        }
        CopyInfo info = read_copy_info(folder);
        if (info.container.empty()) info.container = container;
        const auto ffmpeg = feedback().find_ffmpeg();
        if (!ffmpeg) {
            feedback().log("gravação guardada em " + folder + " não montada: FFmpeg não encontrado");
            return;
        }
        const GrowingFile video = whole_frames_of(platform::path_join(folder, "video.ts"));
        GrowingFile audio = whole_frames_of(platform::path_join(folder, "audio.ts"));
        // A clip already in place (a crash came before its copy was gone) is not made again.
        const auto placed = placed_clip(*ffmpeg, folder, video, audio);
        const Assembled assembled =
            placed ? *placed : assemble_copy(*ffmpeg, video, audio, info, clips_dir, folder, std::nullopt);
        std::string message;
        switch (assembled.outcome) {
            case Assembled::Outcome::saved:
                remove_copy(folder);
                announce_saved_clip(app, assembled.text, assembled.sound_incomplete);
                message = "Gravação recuperada (" + recording_duration_text(whole_seconds(assembled.seconds)) +
                          sound_note(assembled.sound_incomplete) + "): " + platform::path_file_name(assembled.text);
                changed = true;
                break;
            case Assembled::Outcome::empty:
                remove_copy(folder);
                feedback().log("gravação guardada sem quadros removida: " + folder);
                continue;
            case Assembled::Outcome::no_room:
            case Assembled::Outcome::failed:
                message = kept_message("Gravação anterior não montada; continua guardada em", assembled, folder);
                break;
        }
        feedback().log(message);
        feedback().notify(app, message);
    }
    // Nothing left to keep: the folder goes too (one that still holds a recording stays).
    (void)platform::remove_empty_folder(kept_root);
    if (changed) emit_state_changed(app);
}

void manual_recording_thread(RecordingJob job) {
    App& app = *job.app;
    const std::uint64_t start = platform::system_time_now();
    const RecordingOutcome outcome = record_and_assemble(job, start);
    const Assembled& assembled = outcome.assembled;
    const bool saved = assembled.outcome == Assembled::Outcome::saved;

    // A saved recording's copy goes in the order a start after a crash can finish from; left where
    // it is when a file of it stays, for that start to finish.
    if (outcome.kept.empty() && (!saved || remove_copy_files(job.rec_dir))) (void)platform::remove_tree(job.rec_dir);
    manual_recording_slot().with([&](ManualRecordingSlot& s) {
        if (s.stop == job.stop) s.stop.reset();
    });
    if (job.start_told.valid()) job.start_told.wait();
    std::string message;
    if (saved) {
        // Cut short, the recording is kept, but with the error cue and the cause.
        feedback().play_sound(app, outcome.cut_short.empty() ? 2 : 3);
        announce_saved_clip(app, assembled.text, assembled.sound_incomplete);
        const std::string what = recording_duration_text(whole_seconds(assembled.seconds)) +
                                 sound_note(assembled.sound_incomplete) + "): " + platform::path_file_name(assembled.text);
        message = outcome.cut_short.empty()
                      ? "Gravação salva (" + what
                      : "Gravação interrompida e salva até a falha (" + what + ". " + outcome.cut_short;
    } else if (!outcome.kept.empty()) {
        feedback().play_sound(app, 3);
        message = kept_message(outcome.cut_short.empty() ? "Gravação não montada e guardada em"
                                                         : outcome.cut_short + "; gravação interrompida e guardada em",
                               assembled, outcome.kept);
    } else {
        feedback().play_sound(app, 3);
        message = "Gravação não salva: " + (outcome.cut_short.empty() ? assembled.text : outcome.cut_short);
    }
    app.state<AppState>().runtime.with([](RuntimeState& r) { r.manual_recording = false; });
    feedback().log(message);
    feedback().notify(app, message);
    feedback().run_auto_cleanup(app);
    emit_state_changed(app);
    // Only now may a new recording start or the session end remove the buffer folder.
    manual_recording_slot().with([](ManualRecordingSlot& s) { s.thread_running = false; });
    platform::shell::hold_session_end(false);
}

}  // namespace mv
