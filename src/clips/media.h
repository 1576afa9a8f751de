#pragma once
// What the clips library makes from a clip with FFmpeg: thumbnails, per-track previews, trims and
// size-limited copies for sharing, with the pure pieces (names, filter graph, size model, progress
// and probe parsing) exposed for their tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace mv {

class App;

inline constexpr const char* kThumbFailed = "Não foi possível gerar a miniatura.";
// The same failure with its cause after it ("…: disco cheio").
inline constexpr const char* kThumbFailedWhat = "Não foi possível gerar a miniatura";
inline constexpr const char* kTracksFailed = "Não foi possível preparar as faixas para a prévia.";
inline constexpr const char* kTracksFailedWhat = "Não foi possível preparar as faixas para a prévia";
inline constexpr const char* kTrimFailed = "Não foi possível salvar o corte.";
// The same failure with its cause after it ("…: disco cheio").
inline constexpr const char* kTrimFailedWhat = "Não foi possível salvar o corte";
inline constexpr const char* kShareFailed = "Não foi possível preparar o arquivo.";
inline constexpr const char* kShareFailedWhat = "Não foi possível preparar o arquivo";
// A run that ended well but wrote another stretch than the one selected (a clip that holds less
// than its header says).
inline constexpr const char* kOutputOutsideSelection =
    "O arquivo gerado não corresponde ao trecho selecionado; o clipe parece incompleto.";
inline constexpr const char* kClipInfoFailed = "Não foi possível ler as informações do clipe.";
inline constexpr const char* kShareStopped = "O compartilhamento foi cancelado.";
inline constexpr const char* kSelectionTooShort = "Selecione pelo menos meio segundo.";
inline constexpr const char* kSelectionOutside = "Selecione um trecho dentro do clipe.";
inline constexpr const char* kLengthUnknown =
    "Não foi possível ler a duração deste clipe (o arquivo parece incompleto); o trecho não pode ser conferido.";
// How far a selection's end may run past the clip's end: FFmpeg stops at the end of the input, and
// the page's figures may round a little above the clip's length.
inline constexpr double kSelectionEndSlack = 1.0;

// More audio tracks than a clip of ours can hold: the filter graph is never built beyond this.
inline constexpr std::uint64_t kMaxAudioTracks = 64;

// ---- thumbnails and track previews ----

// The clip's thumbnail in ".thumbs", made when missing or older than the clip.
Result<std::string> clip_thumb(App& app, std::string_view path);
// The FFmpeg arguments (after the program) of one thumbnail, taken one second in or from the start.
std::vector<std::string> thumb_args(const std::string& clip, const std::string& out, bool seek_one_second);

// Previews of audio tracks 0 .. min(count, 8) - 1 in ".tracks", made when missing or stale.
Result<std::vector<std::string>> clip_tracks(App& app, std::string_view path, std::uint64_t count);

// The preview key as the preview files carry it: unchanged while the longest of those names (key and
// ".a7.m4a") fits one folder entry of 255 bytes; otherwise cut at a character boundary and ended
// with "~" and a hash of the whole key, so that long names still get files of their own (no whole
// key has a hex digit after a "~").
std::string preview_file_key(std::string key);

// ---- the audio filter of trims and shares ----

struct MixFilter {
    std::string filter;               // the value of "-filter_complex"
    std::vector<std::string> labels;  // "[mix]", then "[o1]".. with separate outputs
};
// Rebuilds the mix from tracks 1..n-1 (or scales the only track), each at its volume clamped to 0..4.
MixFilter audio_mix_filter(std::uint64_t tracks, const std::vector<double>& volumes, bool separate_outputs);

// ---- names ----

// A file name split at its last "."; a name without one, or whose only "." leads, is all stem.
struct NameParts {
    std::string stem;
    std::string extension;  // without the "."
};
NameParts split_file_name(std::string_view name);

// The selection a trim or a share works on, as the page sends it.
struct Selection {
    std::string path;
    double start = 0;
    double end = 0;
    std::vector<double> volumes;
    std::uint64_t tracks = 0;
};

// ---- trim ----

// Trim name `number` beside the clip: 1 is "{stem}_corte.{ext}", 2 to 999 "{stem}_corte ({n}).{ext}";
// a stem too long for one folder entry is cut and ended with a hash of the whole.
std::string trim_name(const std::string& clip, int number);
// The first trim name from `from` on that no file or folder holds, with its number; nothing when
// every one up to 999 is taken.
struct TrimName {
    int number = 1;
    std::string path;
};
std::optional<TrimName> free_trim_name(const std::string& clip, int from = 1);
// Moves a finished cut from `temp` to `name`, or to the next free trim name when an entry appeared
// there meanwhile (nothing is ever replaced); the path it landed at. When every name is taken the
// cut is deleted and the trim fails.
Result<std::string> place_trim(const std::string& temp, const std::string& clip, TrimName name);
// The file one trim run writes before it is moved into place: trim name `number`, the run's own
// number and ".part", so that two trims of one clip at once never write the same file. Like the trim
// names, cut within one folder entry's 255 bytes only where the whole would pass them.
std::string trim_temp_path(const std::string& clip, int number, std::uint64_t run);
// True when the cut is a plain stream copy: no audio, or every volume within 0.01 of 1.
bool trim_is_copy(const std::vector<double>& volumes, std::uint64_t tracks);
// Where a cut's FFmpeg begins: "-ss" before the input, where FFmpeg seeks, or after it, the clip read
// through from its start (one FFmpeg cannot seek in) and kept from there on.
struct CutStart {
    double at = 0;
    bool read_through = false;
};
// The arguments that open the clip for a cut or an export from `from` (by default the selection's
// start) to the selection's end.
std::vector<std::string> cut_input_args(const Selection& sel, std::optional<CutStart> from);
// The arguments of a cut or an export without its picture's "-map" "0:v:0", for a clip of sound alone.
void drop_picture_map(std::vector<std::string>& args);
// The cut begins at `from`, by default at the selection's start.
std::vector<std::string> trim_args(const Selection& sel, const std::optional<std::vector<std::string>>& titles,
                                   const std::string& temp_path, std::optional<CutStart> from = std::nullopt);
Result<std::string> clip_trim(App& app, const Selection& sel, const std::optional<std::vector<std::string>>& titles);

// ---- share ----

// The size model of one export: the selection's length, audio and video bitrates, and the tier.
struct SharePlan {
    double duration = 0;            // seconds, at least 0.5
    std::uint32_t audio_kbps = 0;
    double video_kbps = 0;          // before truncation
    std::uint32_t video_kbps_whole = 0;
    std::uint32_t max_height = 0;
    std::uint32_t fps = 0;
};
SharePlan share_plan(double start, double end, std::uint64_t tracks, std::uint32_t target_mb);
// What the encoder is asked for. The model's rate, but never more than the clip's own video carries
// (`source_kbps`, 0 when unknown: a short selection would otherwise be given far more than it can
// use), and a rate-control buffer of one second of video, cut to a fraction of a second where the
// target leaves less room than that above the planned size, as it does for short selections.
struct ShareRate {
    std::uint32_t video_kbps = 0;
    std::uint32_t buffer_kbits = 0;
};
ShareRate share_rate(const SharePlan& plan, std::uint32_t target_mb, double source_kbps);
// The rate and buffer of the one re-encode after an export of `bytes` landed over its `limit`:
// lowered by the overshoot, with a margin.
ShareRate lowered_share_rate(const ShareRate& rate, std::uint64_t bytes, std::uint64_t limit);
// The percentage of one "out_time_us=" progress line; nothing for other lines and values that are
// not numbers.
std::optional<double> progress_pct(std::string_view line, double duration);
// The last three lines of a log, last first, joined by " | ".
std::string log_tail(std::string_view log);
// The arguments of one export (after the program), for an encoder and a rate chosen beforehand (an
// empty encoder for a copy), beginning at `from` as a trim does.
std::vector<std::string> share_args(const Selection& sel, std::uint32_t target_mb, const std::string& encoder,
                                    const ShareRate& rate, const std::string& temp_path,
                                    std::optional<CutStart> from = std::nullopt);
// What the name of a clip's shared file begins with: the clip's stem for a clip the program saved in
// its game folder (with "_mkv" after it for a Matroska one); for any other clip, its stem, "~" and a
// hash of its place below `folder`, so that two clips never share a file (one stem in two folders,
// "x.mp4" beside "x.mkv").
std::string share_stem(std::string_view clip, std::string_view folder);
// A shared file's name: "{stem}_{label}.mp4", the `number` from 2 on in " (n)" after the label (an
// export that runs beside another of the same name), within one folder entry.
std::string share_output_name(const std::string& stem, const std::string& label, int number = 1);
// `run` names the export for the page: its "share-progress" events carry it, and stop_share ends it.
// An export stopped while it runs leaves no file and answers kShareStopped.
Result<std::string> clip_share(App& app, const Selection& sel, std::uint32_t target_mb, const std::string& run = {});
// Ends the export named `run`: its FFmpeg is ended and its partial file removed. A stop that comes
// before its export has started keeps that export from starting.
void stop_share(const std::string& run);

// ---- clip information ----

struct ClipInfo {
    double duration = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double fps = 0;
    std::uint64_t bytes = 0;
    std::uint64_t created = 0;
    std::vector<std::string> audio_tracks;
    // What the video carries in kbit/s: its stream's figure, else the whole file's; 0 when FFmpeg
    // names neither. Not part of the command's answer.
    double video_kbps = 0;
    // Where the file's time begins ("start: " of the "Duration:" line). Not part of the answer.
    double start = 0;
};
// The figures FFmpeg prints when it probes an input (its standard error as text); bytes and created
// stay 0.
ClipInfo parse_probe_output(std::string_view text);
// The figures of a clip, its length measured from its packets where FFmpeg reads none from the file.
Result<ClipInfo> clip_info(App& app, std::string_view path);
// FFmpeg's probe of a clip already resolved, for the trims and shares; nothing when FFmpeg cannot run.
std::optional<ClipInfo> probe_clip(const std::string& clip);
// A key frame of a clip, in seconds from the file's start: where it is shown, and where it is decoded
// (earlier where pictures are reordered).
struct KeyFrame {
    double pts = 0;
    double dts = 0;
};
// How long a clip really is, and whether FFmpeg may seek in it.
struct ClipExtent {
    // As far as its longest stream reaches.
    double seconds = 0;
    bool seekable = true;
    // Where the picture's key frames stand; read only for a file that is not sought into (its
    // packets are read through anyway).
    std::vector<KeyFrame> key_frames;
    // Where its picture ends: files other programs write often hold sound past it.
    double picture_end = 0;
    // Where each of its streams ends (those that hold a packet), each read for itself: a stream may end
    // well before the others (a voice track that stopped, a subtitle's last cue). Empty when the file
    // is read through.
    std::vector<double> stream_ends;
};
// A clip's recorded length holds only while its packets reach it: a file cut off after its header
// was written (a killed FFmpeg, a full disk) may claim twice what it holds, and seeking in it lands
// anywhere. Such a file, and one with no recorded length at all, is measured by reading its picture
// packet by packet, and is not sought into; kLengthUnknown when neither way gives a length.
Result<ClipExtent> clip_extent(const std::string& clip, const std::optional<ClipInfo>& probed);
Result<double> clip_length(const std::string& clip, const std::optional<ClipInfo>& probed);
// Where a copy read through a clip begins: just below the key frame at or before the start when it is
// known (below its decoding time, so that the key frame itself is kept), else the start.
double read_through_start(double start, std::optional<KeyFrame> key_frame);
// The picture of a file the library wrote: how long it runs from its first shown picture to the end
// of its last, where that first one stands in the file's time and the checksum of its bytes; nothing
// when FFmpeg reads no picture from it (a run can end with code 0 and an output that holds none).
struct MadePicture {
    double seconds = 0;
    double first = 0;
    std::uint32_t first_checksum = 0;
    // The file ends in the middle of what it holds: its writer was stopped before it finished it.
    bool cut_off = false;
};
std::optional<MadePicture> made_picture(const std::string& file);
// What a cut or an export writes: the picture copied into MP4 or into Matroska, or encoded anew.
enum class CutOutput { mp4_copy, matroska_copy, encoded };
// A picture of the clip shown at `at` seconds from its start, with the checksum of its bytes.
struct ShownPicture {
    double at = 0;
    std::uint32_t checksum = 0;
};
// A selection checked against the clip: why it cannot be taken, or the clip's extent to cut it by and
// where the cut begins. A file in which FFmpeg finds neither picture nor sound gets neither (its run
// then fails on it).
struct SelectionCheck {
    std::optional<std::string> refusal;
    std::optional<ClipExtent> extent;
    CutOutput output = CutOutput::mp4_copy;
    // Where a copied cut's picture begins: the key frame at or before the start (the first one when
    // the picture begins later).
    std::optional<double> key_frame;
    // FFmpeg's "-ss" for the cut.
    CutStart from;
    // The pictures of a clip sought into from the start on, to tell where a copy placed its first.
    std::vector<ShownPicture> pictures;
    // A clip of sound alone, `sound_seconds` long by its header: read through (every sound packet
    // begins where it may be cut, and a seek in Matroska lands seconds early), with no picture mapped.
    bool sound_only = false;
    double sound_seconds = 0;
};
SelectionCheck check_selection(const std::string& clip, const std::optional<ClipInfo>& probed, double start,
                               double end, CutOutput output);
// Why a selection cannot be taken from a clip of `duration` seconds (0 when unknown), or nothing: it
// must start at 0 or later and before the clip's end, and end no later than just past it.
std::optional<std::string> selection_refusal(double start, double end, double duration);
// Whether a cut or an export whose picture runs `made` seconds (nothing: it holds none) holds the
// selection from `start` to `end` of a clip of `clip_seconds` whose picture ends at `picture_end`: a
// picture that misses part of it began late or lost its end; one that runs longer than the lead back
// to `key_frame` (the key frame at or before the start, where a copied cut begins) began elsewhere;
// one that ends before the selection's end, counted from `first_shown` (where in the clip the file's
// first shown picture stands: the key frame when the lead is shown, the start when it is not), lost
// its end. A selection in sound past the picture's end asks for no picture.
bool output_matches_selection(std::optional<double> made, double start, double end, double clip_seconds,
                              double picture_end, std::optional<double> key_frame, double first_shown);
// Whether a stream of a cut that runs to the clip's end, ending at `at` seconds of the clip's time,
// ends where it may: where one of the clip's streams ends (one that ends early in the clip ends early
// in its cut; a mix ends with the longest of its tracks), or past them all. One that stops while the
// clip's streams go on was cut off.
bool stream_end_in_place(double at, const std::vector<double>& clip_stream_ends);
// What a finished cut or export holds against its selection: its picture's length, and whether it
// fits, holds no picture where one was asked, or holds another stretch (or one out of step with its
// sound).
struct OutputFit {
    enum Verdict { fits, no_picture, elsewhere } verdict = fits;
    double seconds = 0;
};
OutputFit output_fit(const std::string& file, const SelectionCheck& check, double start, double end);
// The cause of a library run's failure that the user can act on: "disco cheio" when the disk of
// `folder` has no room left; nothing otherwise.
std::optional<std::string> full_disk_cause(const std::string& folder);

}  // namespace mv
