// A recording's copy as it lies on the disk: the record beside it by which a later start can still
// assemble it, its assembly into the "_gravacao" clip, and keeping it for a later start or removing it.
#include "capture/recording_store.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "actions/feedback.h"
#include "capture/clip_assembly.h"
#include "capture/clip_output.h"
#include "capture/mpegts.h"
#include "capture/session.h"
#include "capture/sound_coverage.h"
#include "platform/disk.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "util/utf8.h"

namespace mv {

PlacementWatcher& placement_watcher() {
    static auto* watcher = new PlacementWatcher;
    return *watcher;
}

namespace {

constexpr const char* kCopyInfoName = "gravacao.txt";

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

}  // namespace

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

namespace {

constexpr const char* kStartName = "inicio.txt";
constexpr const char* kStopName = "parada.txt";
constexpr const char* kFilledName = "som-preenchido.txt";

std::string moment_text(std::uint64_t at, std::optional<std::uint64_t> origin) {
    return std::to_string(at) + "\n" + (origin ? std::to_string(*origin) : std::string()) + "\n";
}

template <typename Number>
std::optional<Number> number_of(const std::string& text) {
    Number n{};
    const char* end = text.data() + text.size();
    const auto read = std::from_chars(text.data(), end, n);
    if (text.empty() || read.ec != std::errc() || read.ptr != end) return std::nullopt;
    return n;
}

// A moment's record: absent, or its moment and maybe the timeline's origin; false when it is there
// but cannot be read.
bool read_moment(const std::string& folder, const char* name, std::optional<std::uint64_t>& at,
                 std::optional<std::uint64_t>& origin) {
    const std::string path = platform::path_join(folder, name);
    if (!platform::exists(path)) return true;
    const std::vector<std::string> lines = lines_of(path);
    if (lines.empty() || !(at = number_of<std::uint64_t>(lines[0])) || *at == 0) {
        at.reset();
        return false;
    }
    if (lines.size() > 1 && !lines[1].empty()) {
        const auto read = number_of<std::uint64_t>(lines[1]);
        if (!read) return false;
        origin = read;
    }
    return true;
}

}  // namespace

void write_recording_start(const std::string& folder, std::uint64_t start, std::optional<std::uint64_t> origin) {
    (void)write_whole(platform::path_join(folder, kStartName), moment_text(start, origin));
}

bool write_recording_stop(const std::string& folder, std::uint64_t at, std::optional<std::uint64_t> origin) {
    return write_whole(platform::path_join(folder, kStopName), moment_text(at, origin));
}

RecordingMoments read_recording_moments(const std::string& folder) {
    RecordingMoments moments;
    std::optional<std::uint64_t> start_origin, stop_origin;
    if (!read_moment(folder, kStartName, moments.start, start_origin)) moments.damaged = kStartName;
    if (!read_moment(folder, kStopName, moments.stop, stop_origin)) {
        moments.damaged += (moments.damaged.empty() ? "" : ", ") + std::string(kStopName);
    }
    moments.origin = stop_origin ? stop_origin : start_origin;
    return moments;
}

std::optional<double> stop_picture_time(const RecordingMoments& moments) {
    if (!moments.stop || !moments.origin) return std::nullopt;
    return picture_time_of(*moments.stop, *moments.origin);
}

void write_filled_sound(const std::string& folder, const std::vector<TimeSpan>& spans) {
    std::string text;
    char line[64];
    for (const auto& [from, to] : spans) {
        std::snprintf(line, sizeof line, "%.6f %.6f\n", from, to);
        text += line;
    }
    (void)write_whole(platform::path_join(folder, kFilledName), text);
}

std::vector<TimeSpan> read_filled_sound(const std::string& folder) {
    std::vector<TimeSpan> spans;
    for (const std::string& line : lines_of(platform::path_join(folder, kFilledName))) {
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const auto from = number_of<double>(line.substr(0, space));
        const auto to = number_of<double>(line.substr(space + 1));
        if (from && to && *to > *from) spans.emplace_back(*from, *to);
    }
    return spans;
}

namespace {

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

// Room the clips folder's disk needs for an assembly of `bytes` of copy: the copy, a margin for the
// container's own tables, and a little for everything else that writes there meanwhile.
bool has_room_for(const std::string& clips_dir, std::uint64_t bytes) {
    const auto space = platform::disk_space(clips_dir);
    return !space || space->available >= bytes + bytes / 16 + 4 * 1024 * 1024;
}

}  // namespace


bool copy_is_empty(const GrowingFile& video) { return !copy_holds_frames(video); }


namespace {

std::uint64_t whole_milliseconds(double seconds) {
    return seconds > 0 ? static_cast<std::uint64_t>(std::min(seconds * 1000 + 0.5, 1e15)) : 0;
}

// Part of the first `seconds` of the copy's picture has no sound in it: a hole the sound has where the
// picture has none (a pause of the capture leaves it in both).
bool copy_lacks_sound(const GrowingFile& video, const GrowingFile& audio, double seconds) {
    if (!copy_holds_frames(audio)) return false;
    const auto v = copy_start_time(video);
    if (!v) return false;
    std::vector<TimeSpan> filled = audio.filled;
    for (const TimeSpan& span : read_filled_sound(platform::path_parent(audio.path))) filled.push_back(span);
    return sound_missing_under_picture(copy_parts(video), copy_parts(audio), filled, *v, *v + seconds) >
           kNoticedSoundGap;
}

}  // namespace

Assembled assemble_copy(const std::string& ffmpeg, const GrowingFile& video, const GrowingFile& audio,
                        const CopyInfo& info, const std::string& clips_dir, const std::string& copy_folder,
                        std::optional<double> end_at) {
    using Outcome = Assembled::Outcome;
    if (copy_is_empty(video)) return {Outcome::empty, kEmptyRecording, 0};
    Recording recording;
    recording.container = info.container;
    auto output = clip_output_path(recording, clips_dir, info.game, "_gravacao", 0);
    if (!output) return {Outcome::failed, output.error(), 0};
    const std::uint64_t bytes = copy_bytes(video) + copy_bytes(audio);
    if (!has_room_for(clips_dir, bytes)) {
        (void)platform::remove_file(part_path(*output));
        return {Outcome::no_room, "disco cheio na pasta dos clipes", 0};
    }

    const auto v = copy_start_time(video);
    std::optional<AudioInput> sound;
    std::optional<double> length;
    if (copy_holds_frames(audio)) {
        const auto a = copy_start_time(audio);
        if (!v || !a) feedback().log("gravação com som sem alinhamento: início do vídeo ou do áudio não lido");
        sound = AudioInput{growing_input(audio), v && a ? *v - *a : 0.0};
        // The last segments of the two kinds close a moment apart: end every stream together. Stopped,
        // the recording ends at the stop, and the sound is measured against that end, as a clip's is
        // against its press: not against picture copied past it.
        if (v && a) {
            auto picture_end = segments_reached_time(copy_parts(video));
            if (picture_end && end_at) picture_end = std::min(*picture_end, *end_at);
            length = common_length(v, picture_end, segments_reached_time(copy_parts(audio)));
        }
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

namespace {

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

}  // namespace

std::uint32_t whole_seconds(double seconds) {
    return seconds > 0 ? static_cast<std::uint32_t>(std::min(seconds + 0.5, 4294967295.0)) : 0;
}

namespace {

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

}  // namespace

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
        const bool own = name == "audio.ts" || name.ends_with(".txt.tmp") || name == kStartName ||
                         name == kStopName || name == kFilledName ||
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

namespace {

// Removes a copy and then its folder, unless something else is in it.
void remove_copy(const std::string& folder) {
    if (!remove_copy_files(folder) || !platform::remove_empty_folder(folder)) {
        feedback().log("pasta da gravação guardada mantida, pois contém outros arquivos: " + folder);
    }
}

}  // namespace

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

std::string kept_message(const std::string& opening, const Assembled& assembled, const std::string& kept) {
    return opening + " " + kept + " (" + assembled.text + "). O Mirevolt monta a gravação ao abrir de novo" +
           (assembled.outcome == Assembled::Outcome::no_room ? " com espaço na pasta dos clipes." : ".");
}

std::string kept_recordings_dir(const std::string& temp_dir) { return platform::path_join(temp_dir, "mirevolt-gravacoes"); }

namespace {

// A copy as a crash left it, ready to be continued: cut back to its whole frames (a frame the crash
// cut short is taken again from the ring), with where each of its streams has got. Nothing when it
// cannot be cut back.
std::optional<GrowingFile> continued_copy(const std::string& path) {
    GrowingFile file = whole_frames_of(path);
    const auto size = platform::file_size(path);
    if (!size || *size == 0) return file;
    if (*size > file.whole && !platform::truncate_file(path, file.whole)) return std::nullopt;
    constexpr std::uint64_t kTail = 2 * 1024 * 1024;
    const std::uint64_t from = file.whole > kTail ? (file.whole - kTail) / kTsPacket * kTsPacket : 0;
    const auto tail = platform::read_file_part(path, from, static_cast<std::size_t>(file.whole - from));
    if (tail.kind != platform::ReadOutcome::Kind::ok) return std::nullopt;
    (void)ts_continuing(tail.bytes, file.ends);
    return file;
}

// What the ring still holds of a recording a crash cut off, appended to its copy before the buffer
// folder goes: the copy lags the capture by the segment being written, and more after a stop. Up to
// the crash; the assembly ends it at the stop when one was asked. Only a copy whose start was
// written (an older version's copy is assembled as it is) and whose assembly had not begun.
void take_rest_from_ring(const std::string& copy_dir, const std::string& buffer_dir) {
    if (platform::exists(platform::path_join(copy_dir, kPlacementName))) return;
    const RecordingMoments moments = read_recording_moments(copy_dir);
    if (!moments.damaged.empty()) {
        feedback().log("registro da gravação ilegível (" + moments.damaged + ") em " + copy_dir +
                       "; ela é montada só com o que já estava copiado");
        return;
    }
    if (!moments.start) return;
    auto video = continued_copy(platform::path_join(copy_dir, "video.ts"));
    auto audio = continued_copy(platform::path_join(copy_dir, "audio.ts"));
    if (!video || !audio) {
        feedback().log("gravação de uma execução anterior não completada com o buffer: cópia não pôde ser aparada");
        return;
    }
    SilenceMaker silence;
    if (const auto ffmpeg = feedback().find_ffmpeg()) {
        silence = [ffmpeg = *ffmpeg, copy_dir](double from, std::size_t frames, std::size_t streams) {
            return silent_sound(ffmpeg, copy_dir, from, frames, streams);
        };
    }
    const std::uint64_t had = video->whole;
    AppendedSegments appended;
    const Status taken = append_recording_segments(*video, *audio, buffer_dir, *moments.start, appended, true, silence);
    if (!audio->filled.empty()) {
        std::vector<TimeSpan> filled = read_filled_sound(copy_dir);
        filled.insert(filled.end(), audio->filled.begin(), audio->filled.end());
        write_filled_sound(copy_dir, filled);
    }
    feedback().log("gravação de uma execução anterior completada com o buffer: " +
                   std::to_string(video->whole - had) + " bytes de imagem" +
                   (taken.ok() ? std::string() : "; parou em: " + taken.error()));
}

}  // namespace

void keep_left_recording(const std::string& temp_dir) {
    const std::string buffer_dir = buffer_dir_of(temp_dir);
    const std::string copy_dir = platform::path_join(buffer_dir, "mirevolt-rec");
    // Before anything else of the buffer folder goes: the ring holds what the copy had not taken yet.
    if (platform::is_dir(copy_dir)) take_rest_from_ring(copy_dir, buffer_dir);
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
        // Never past the stop, as the recording itself would have ended.
        const RecordingMoments moments = read_recording_moments(folder);
        if (!moments.damaged.empty()) {
            feedback().log("registro da gravação ilegível (" + moments.damaged + ") em " + folder +
                           "; ela é montada sem cortar na parada");
        }
        // A clip already in place (a crash came before its copy was gone) is not made again.
        const auto placed = placed_clip(*ffmpeg, folder, video, audio);
        const Assembled assembled =
            placed ? *placed
                   : assemble_copy(*ffmpeg, video, audio, info, clips_dir, folder,
                                   moments.damaged.empty() ? stop_picture_time(moments) : std::nullopt);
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

}  // namespace mv
