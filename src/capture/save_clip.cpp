#include "capture/save_clip.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "actions/actions.h"
#include "actions/feedback.h"
#include "app.h"
#include "capture/clip_assembly.h"
#include "capture/clip_output.h"
#include "capture/mpegts.h"
#include "capture/segment_hold.h"
#include "capture/session.h"
#include "capture/sound_coverage.h"
#include "capture/video.h"
#include "capture/work_progress.h"
#include "platform/disk.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/thread.h"
#include "state/state.h"
#include "util/utf8.h"

namespace mv {

namespace {

std::atomic<int> g_saves{0};

// The buffer folders that saves are reading, once per save; the session's end waits for its own.
Guarded<std::multiset<std::string>>& folders_read() {
    static auto* folders = new Guarded<std::multiset<std::string>>(std::multiset<std::string>{});
    return *folders;
}

struct SessionCopy {
    std::string buffer_dir, game, clips_dir;
    Recording recording;
    std::shared_ptr<std::atomic<bool>> stop;  // the session's own: set once it ends
    std::uint64_t timeline_origin = 0;
    std::vector<FullDiskPause> pauses;
};

// The save's hold on its buffer folder, taken with the session copy and given back when the save no
// longer reads the segments.
class FolderRead {
public:
    explicit FolderRead(std::string dir) : dir_(std::move(dir)) {}
    ~FolderRead() {
        folders_read().with([&](std::multiset<std::string>& f) {
            if (auto it = f.find(dir_); it != f.end()) f.erase(it);
        });
    }
    FolderRead(const FolderRead&) = delete;
    FolderRead& operator=(const FolderRead&) = delete;

private:
    std::string dir_;
};

// A segment a save has chosen, held, and where it began when it was chosen.
struct ChosenSegment {
    std::string path;
    std::optional<double> start;
};

// Holds the segments and notes where each one begins, for the check after the assembly.
std::vector<ChosenSegment> hold_segments(SegmentHold& hold, const std::vector<std::string>& paths) {
    std::vector<ChosenSegment> out;
    for (std::string& path : hold.take(paths)) {
        const auto start = segment_start_time(path);
        out.push_back({std::move(path), start});
    }
    return out;
}

std::vector<std::string> paths_of(const std::vector<ChosenSegment>& segments) {
    std::vector<std::string> out;
    for (const ChosenSegment& s : segments) out.push_back(s.path);
    return out;
}

// The segments still begin where they did when they were chosen: what the assembly read is the moment
// chosen, not one the ring wrote later under a name that could not be held. One just opened, with no
// frame yet when it was chosen, is the newest: what it got since comes after the press.
bool read_as_chosen(const std::vector<ChosenSegment>& segments) {
    return std::all_of(segments.begin(), segments.end(), [](const ChosenSegment& s) {
        return !s.start || segment_start_time(s.path) == s.start;
    });
}

// How far before its press a clip's picture may end while the capture goes on.
constexpr double kPressReach = 1.0;

constexpr const char* kMomentGone =
    "o momento pedido saiu do buffer antes que o clipe fosse montado (computador ocupado demais).";

constexpr const char* kPausedForFullDisk =
    "O replay buffer está pausado por falta de espaço em disco na pasta do buffer.";

constexpr const char* kFrozenThroughout = "a captura ficou parada durante todo o trecho pedido.";

// The sound segments of one attempt, held, or why there are none.
struct SoundPick {
    std::vector<ChosenSegment> segments;
    std::string missing;  // set when there is no sound
};

// The segments one after another. The newest is still being written and ends the input anyway; any
// other one is read up to its last whole frame.
std::string segments_input(const std::vector<std::string>& paths) {
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        inputs.push_back(i + 1 < paths.size() ? segment_input(paths[i]) : paths[i]);
    }
    return concat_input(inputs);
}

SoundPick pick_sound(const std::string& buffer_dir, std::optional<double> v, SegmentHold& hold) {
    if (!v) return {{}, "início do vídeo não lido"};
    // The sound segments by their timestamps, not by when they were written (the video's FFmpeg may run
    // seconds behind on a busy machine): from the one under the video's first frame to the newest.
    const auto listed = list_ring_segments(buffer_dir, "aud");
    if (listed.empty()) return {{}, "nenhum segmento de áudio no intervalo do vídeo"};
    std::vector<std::string> audio;
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        // One just begun may hold no sound yet.
        if (!it->start) continue;
        audio.insert(audio.begin(), it->path);
        if (*it->start <= *v) break;
    }
    if (audio.empty()) return {{}, "início do áudio não lido"};
    return {hold_segments(hold, audio), {}};
}

// A stretch of the timeline left out of a clip (a pause of the capture): everything from `at` on comes
// `length` seconds earlier, in picture and sound alike.
struct Cut {
    double at = 0;
    double length = 0;
};

double cut_before(const std::vector<Cut>& cuts, double t) {
    double moved = 0;
    for (const Cut& c : cuts) {
        if (c.at <= t) moved += c.length;
    }
    return moved;
}

// A segment read as the assembly reads it: only its whole frames when its FFmpeg was ended inside a packet.
std::string whole_frames_of(const std::string& path) {
    auto read = read_listed_segment(path);
    if (read.kind != platform::ReadOutcome::Kind::ok) return {};
    if (read.bytes.size() % kTsPacket != 0) read.bytes.resize(ts_whole_frames(read.bytes));
    return std::move(read.bytes);
}

// The pauses of the capture that lie inside a clip, each left out of picture and sound at the same
// instant: from where the later of the two stopped to where the earlier came back. The game on both
// sides of a pause stays whole; what one stream lacks beside the other stays a hole there (silence in
// the sound).
std::vector<Cut> pause_cuts(const std::vector<std::pair<double, double>>& pauses, const std::vector<ChosenSegment>& video,
                            const std::vector<ChosenSegment>& sound, double frame) {
    std::vector<Cut> cuts;
    // The first segment begun after the pause began, and its picture's or sound's end before it.
    const auto around = [](const std::vector<ChosenSegment>& segments, double begun)
        -> std::optional<std::pair<std::size_t, std::size_t>> {
        for (std::size_t i = 1; i < segments.size(); ++i) {
            if (segments[i].start && *segments[i].start > begun && segments[i - 1].start && *segments[i - 1].start <= begun)
                return std::make_pair(i - 1, i);
        }
        return std::nullopt;
    };
    for (const auto& [begun, ended] : pauses) {
        const auto v = around(video, begun);
        if (!v) continue;
        const auto picture_end = segment_reached_time(video[v->first].path);
        if (!picture_end) continue;
        double stopped = *picture_end + frame;
        double back = *video[v->second].start;
        if (const auto a = around(sound, begun)) {
            if (const auto sound_end = ts_sound_end(whole_frames_of(sound[a->first].path))) {
                stopped = std::max(stopped, *sound_end);
                back = std::min(back, *sound[a->second].start);
            }
        }
        if (back - stopped > 0) cuts.push_back({stopped, back - stopped});
    }
    return cuts;
}

// The paths to read a clip's segments from: those after a cut as copies moved back by it, made in
// `folder` and added to `made`.
std::optional<std::vector<std::string>> paths_with_cuts(const std::vector<ChosenSegment>& segments,
                                                        const std::vector<Cut>& cuts, const std::string& folder,
                                                        std::vector<std::string>& made) {
    static std::atomic<std::uint64_t> copies{0};
    std::vector<std::string> out;
    for (const ChosenSegment& s : segments) {
        const double moved = s.start ? cut_before(cuts, *s.start) : 0.0;
        if (moved <= 0) {
            out.push_back(s.path);
            continue;
        }
        const std::string copy =
            platform::path_join(folder, "recorte-" + std::to_string(++copies) + "-" + platform::path_file_name(s.path));
        const auto ticks = static_cast<std::uint64_t>(moved * 90000.0 + 0.5);
        auto written = platform::WriteFile::create(copy);
        if (written && written->write_all(ts_shifted(whole_frames_of(s.path), ticks)) && written->close()) {
            made.push_back(copy);
            out.push_back(copy);
        } else {
            (void)platform::remove_file(copy);
            return std::nullopt;
        }
    }
    return out;
}

// Where the picture of the buffer folder has got: the newest "seg" segment that holds a frame, and the
// time of its last frame.
struct PictureEnd {
    std::string path;
    double reached = 0;
};
std::optional<PictureEnd> picture_end(const std::string& buffer_dir) {
    const auto listed = list_segments(buffer_dir, "seg");
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        if (const auto reached = segment_reached_time(it->path)) return PictureEnd{it->path, *reached};
    }
    return std::nullopt;
}

// On a busy machine the video FFmpeg writes the picture of a press a while after it: seconds after on a
// starved core, or while another save's assembly holds it back. That moment is on its way, not gone, and
// the ring overwrites nothing of the clip before its picture has gone well past the press: the wait goes
// on as long as frames keep coming. It ends when nothing new has come for kSoundStall (the capture froze
// or its FFmpeg ended), as soon as `waiting` says the session or the save is over, and after
// kPictureWaitLimit at most. Meanwhile the program's end sees the picture being written as this save's
// progress.
constexpr auto kPictureWaitLimit = std::chrono::seconds(60);
void wait_for_picture(const std::string& buffer_dir, double press_at, const std::function<bool()>& waiting) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto moved = started;
    std::optional<PictureEnd> end = picture_end(buffer_dir);
    std::optional<WatchedFile> watched;
    std::string watched_path;
    while (!(end && end->reached >= press_at)) {
        if (end && end->path != watched_path) {
            watched.reset();
            watched.emplace(end->path);
            watched_path = end->path;
        }
        const auto now = Clock::now();
        if (now - moved >= kSoundStall || now - started >= kPictureWaitLimit || !waiting()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A listing that crossed another save's hold may miss the newest segment for a moment: the
        // furthest seen stands.
        std::optional<PictureEnd> later = picture_end(buffer_dir);
        if (later && (!end || later->reached > end->reached)) {
            moved = Clock::now();
            end = std::move(later);
        }
    }
}

struct Outcome {
    bool saved = false;
    std::string text;  // the output path when saved, the failure text otherwise
    double seconds = 0;  // saved: the file's length
    bool sound_incomplete = false;  // saved: part of its picture has no sound
    ClipHoles holes;  // saved: what of its moment it leaves out or shows standing still
};

// The text of a save the program's exit gave up on, naming the clip it would have been.
std::string abandoned_text(const std::string& output) {
    return "o Mirevolt foi encerrado antes de terminar " + platform::path_file_name(output) + ".";
}

// After a failed assembly: the clip's disk has less room left than the segments it was made of.
bool clips_disk_is_full(const std::string& output, const std::vector<std::string>& chosen) {
    std::uint64_t bytes = 0;
    for (const std::string& segment : chosen) bytes += platform::file_size(segment).value_or(0);
    const auto space = platform::disk_space(platform::path_parent(output));
    return space && space->available < bytes;
}

Outcome assemble(App& app, std::uint64_t pressed) {
    // Copied and counted as a reader of the folder in one step under the session's lock: the session's
    // end, which removes the folder, sees this save from here on.
    std::optional<SessionCopy> session = capture_session_slot().with([](std::optional<CaptureSession>& s) {
        if (!s) return std::optional<SessionCopy>();
        folders_read().with([&](std::multiset<std::string>& f) { f.insert(s->buffer_dir); });
        return std::optional<SessionCopy>(
            SessionCopy{s->buffer_dir, s->game, s->clips_dir, s->recording, s->stop, s->timeline_origin,
                        s->full_disk_pauses});
    });
    if (!session) return {false, "O replay buffer não está ativo. Abra um jogo autorizado."};
    const FolderRead reading(session->buffer_dir);
    const auto ffmpeg = feedback().find_ffmpeg();
    if (!ffmpeg) return {false, "FFmpeg não encontrado."};

    // The capture stands still on a full disk: the moment pressed is not being recorded.
    if (buffer_paused_for_full_disk()) return {false, kPausedForFullDisk};
    const auto capturing = [stop = session->stop] { return !stop->load(); };
    // The clip ends at the press: the segments are chosen once the picture has got there, and none
    // begun after it is taken (a save late to start, a second press moments after the first).
    std::optional<double> press_at;
    if (session->timeline_origin != 0) {
        press_at = picture_time_of(pressed, session->timeline_origin);
        wait_for_picture(session->buffer_dir, *press_at, [&] { return capturing() && !exit_gave_up(app); });
    }
    // The disk may have filled before the press and the pause been seen only while the save waited for
    // a picture that never came.
    if (press_at && buffer_paused_for_full_disk()) {
        const auto end = picture_end(session->buffer_dir);
        if (!end || end->reached < *press_at - kPressReach) return {false, kPausedForFullDisk};
    }
    const std::uint32_t S = session->recording.clip_seconds;
    const std::size_t keep = S - S / 2 + 1;
    std::vector<RingSegment> listed = list_ring_segments(session->buffer_dir, "seg");
    const std::size_t in_ring = listed.size();
    bool begun_after_press = false;
    while (press_at && !listed.empty()) {
        const auto& begun = listed.back().start;
        if (!begun || *begun <= *press_at) break;
        listed.pop_back();
        begun_after_press = true;
    }
    std::vector<std::string> chosen;
    const std::size_t n = std::min(keep, listed.size());
    for (std::size_t i = listed.size() - n; i < listed.size(); ++i) chosen.push_back(listed[i].path);
    if (chosen.size() < 2) {
        // A full ring that holds only what came after the press: the save began too late for its moment.
        if (begun_after_press && in_ring >= keep) return {false, kMomentGone};
        return {false, "O buffer ainda está enchendo. Tente de novo em alguns segundos."};
    }
    // Once the ring has gone round past the press (a machine too busy to save in time), what began
    // before it may be only another save's held moment: the ring itself holds nothing that old.
    const RingSegment& newest_chosen = listed.back();
    const bool ring_went_past =
        ring_name_of_held(newest_chosen.path) && newest_chosen.start &&
        std::none_of(listed.begin(), listed.end(), [&](const RingSegment& s) {
            return !ring_name_of_held(s.path) && s.start && *s.start <= *newest_chosen.start;
        });
    // Out of the ring's reach from here until the assembly has read them, however long it takes.
    SegmentHold hold;
    std::vector<ChosenSegment> held = hold_segments(hold, chosen);
    chosen = paths_of(held);
    // The picture chosen must reach the press. When it stops short, the capture stood still there (a
    // busy machine, a driver's hiccup) and the ring holds that hole: the clip keeps it, up to the press,
    // unless the ring has lost the moment or holds nothing of it. Only a session that ended before its
    // picture got to the press ends its clip where its picture did.
    auto video_reached = segments_reached_time(chosen);
    const bool ended_before_press = !begun_after_press && !capturing();
    std::optional<double> clip_end;  // where the clip ends on the timeline
    ClipHoles holes;
    if (press_at && video_reached && *video_reached < *press_at - kPressReach && !ended_before_press) {
        if (ring_went_past) {
            feedback().log("clipe recusado: a imagem escolhida termina antes do momento pedido");
            return {false, kMomentGone};
        }
        if (*video_reached < *press_at - S) {
            feedback().log("clipe recusado: a imagem parou antes do trecho pedido");
            return {false, kFrozenThroughout};
        }
        clip_end = press_at;
        holes.picture_stood_still = *press_at - *video_reached;
        // The clip spans what was asked: the hole counts as part of it.
        while (held.size() > 2 && held[1].start && *held[1].start <= *press_at - S) {
            held.erase(held.begin());
            chosen.erase(chosen.begin());
        }
    }
    const std::uint32_t L = std::min<std::uint32_t>(static_cast<std::uint32_t>(2 * chosen.size()), S);

    auto output = clip_output_path(session->recording, session->clips_dir, session->game, "", L);
    if (!output) return {false, output.error()};
    const std::int64_t threshold = static_cast<std::int64_t>(platform::system_time_now()) -
                                   static_cast<std::int64_t>(L + 2) * static_cast<std::int64_t>(platform::kTicksPerSecond);
    const auto titles = track_titles(session->recording, session->game, threshold);
    const bool buffer_has_audio = !list_segments(session->buffer_dir, "aud").empty();
    // The clip ends where the video stood at the press; the sound of that stretch may still be on its
    // way when the audio FFmpeg runs behind on a busy machine.
    if (video_reached && press_at && *video_reached > *press_at) video_reached = press_at;
    if (!clip_end) clip_end = video_reached;
    // Only while this save's own session still captures: an ended one writes no more sound.
    if (buffer_has_audio && clip_end) wait_for_sound(session->buffer_dir, *clip_end, capturing);

    // The pauses for a full disk on the timeline: the capture stood still, and a clip leaves them out.
    std::vector<std::pair<double, double>> pauses;
    if (session->timeline_origin != 0) {
        for (const FullDiskPause& p : session->pauses) {
            if (p.end == 0) continue;
            pauses.emplace_back(picture_time_of(p.begin, session->timeline_origin),
                                picture_time_of(p.end, session->timeline_origin));
        }
    }
    const double frame = 1.0 / clamp_capture_fps(session->recording.fps);
    // A clip that leaves a pause out reaches further back, and is then as long as asked, within a second.
    std::vector<ChosenSegment> ring_sound;  // as listed, to measure the cuts by
    if (!pauses.empty()) {
        for (RingSegment& s : list_ring_segments(session->buffer_dir, "aud")) ring_sound.push_back({s.path, s.start});
    }
    const auto game_seconds = [&](const std::vector<ChosenSegment>& segments) -> std::optional<double> {
        const auto v = segments.front().start;
        if (!v || !clip_end) return std::nullopt;
        return *clip_end - *v - cut_before(pause_cuts(pauses, segments, ring_sound, frame), *clip_end);
    };
    if (!pauses.empty() && !pause_cuts(pauses, held, ring_sound, frame).empty()) {
        for (auto seconds = game_seconds(held); seconds && *seconds < S - 1.0; seconds = game_seconds(held)) {
            const auto v = held.front().start;
            const auto older = std::find_if(listed.rbegin(), listed.rend(), [&](const RingSegment& s) {
                return s.start && *s.start < *v;
            });
            if (older == listed.rend()) break;
            std::vector<ChosenSegment> earlier = hold_segments(hold, {older->path});
            if (earlier.empty() || !earlier.front().start) break;
            held.insert(held.begin(), std::move(earlier.front()));
        }
        while (held.size() > 2) {
            const std::vector<ChosenSegment> later(held.begin() + 1, held.end());
            const auto seconds = game_seconds(later);
            if (!seconds || *seconds < S - 1.0) break;
            held.erase(held.begin());
        }
        chosen = paths_of(held);
    }

    while (true) {
        std::vector<std::string> made;  // side files of this attempt only
        const auto remove_made = [&] {
            for (const std::string& file : made) (void)platform::remove_file(file);
        };
        const auto v = held.front().start;
        const SoundPick sound = pick_sound(session->buffer_dir, v, hold);
        std::vector<Cut> cuts = pause_cuts(pauses, held, sound.segments, frame);
        auto video_paths = paths_with_cuts(held, cuts, session->buffer_dir, made);
        std::optional<std::vector<std::string>> sound_paths;
        if (video_paths && !sound.segments.empty()) {
            sound_paths = paths_with_cuts(sound.segments, cuts, session->buffer_dir, made);
        }
        if (!video_paths || (!sound.segments.empty() && !sound_paths)) {
            // Copies that could not be made: the pause stays a hole, in picture and sound alike.
            remove_made();
            made.clear();
            cuts.clear();
            video_paths = chosen;
            sound_paths = paths_of(sound.segments);
        }
        const double cut = clip_end ? cut_before(cuts, *clip_end) : 0.0;
        std::optional<AudioInput> audio;
        std::optional<double> length;
        if (!sound.segments.empty()) {
            const auto a = sound.segments.front().start;
            audio = AudioInput{segments_input(sound_with_silence(*ffmpeg, session->buffer_dir, *sound_paths, made)),
                               *v - *a};
            // The newest segments are still being written: the clip ends where both had got at the
            // press, or where the sound has got when it is still short of that.
            length = common_length(v, clip_end, segments_reached_time(paths_of(sound.segments)));
        }
        // Without sound too, a clip of a press ends there, not where the picture has got meanwhile.
        if (!length && press_at && clip_end && v && *clip_end > *v) length = *clip_end - *v;
        if (length) *length -= cut;
        auto muxed = mux_clip(*ffmpeg, session->recording.container, segments_input(*video_paths), audio, titles,
                              *output, session->buffer_dir, length);
        remove_made();
        if (muxed && !(read_as_chosen(held) && read_as_chosen(sound.segments))) {
            feedback().log("clipe descartado: um segmento mudou durante a montagem");
            (void)platform::remove_file(*output);
            return {false, kMomentGone};
        }
        if (muxed) {
            // Still a saved clip, but the user should be able to learn why it has no sound.
            if (sound.segments.empty() && buffer_has_audio) feedback().log("clipe salvo sem som: " + sound.missing);
            // The notice gives the file's own length: early in a session, or cut at the press, it is
            // shorter than the clip asked for.
            const double seconds = saved_length(*ffmpeg, *output).value_or(L);
            holes.pause_left_out = cut;
            // The sound counts as incomplete only where the clip shows a picture: not in a pause left out,
            // nor in the picture's own hole at the press.
            bool incomplete = buffer_has_audio && sound.segments.empty();
            if (buffer_has_audio && !sound.segments.empty() && v) {
                const double to = holes.picture_stood_still > 0 && video_reached ? *video_reached : *v + seconds + cut;
                incomplete = sound_missing_seconds(paths_of(sound.segments), *v, to) - cut > kNoticedSoundGap;
            }
            return {true, *output, seconds, incomplete, holes};
        }
        // Given up by the program's exit, which has ended the run: nothing more is written.
        if (exit_gave_up(app)) {
            (void)platform::remove_file(part_path(*output));
            return {false, abandoned_text(*output)};
        }
        // A disk that cannot take the clip takes no shorter one either: said as it is, without retries.
        if (clips_disk_is_full(*output, chosen)) {
            feedback().log("ffmpeg (montagem): " + muxed.error());
            (void)platform::remove_file(part_path(*output));
            return {false, "disco cheio na pasta dos clipes"};
        }
        if (chosen.size() > 2) {
            feedback().log("montagem do clipe falhou, tentando sem o segmento mais antigo: " + muxed.error());
            chosen.erase(chosen.begin());
            held.erase(held.begin());
            continue;
        }
        feedback().log("ffmpeg (montagem): " + muxed.error());
        (void)platform::remove_file(part_path(*output));
        return {false, "O FFmpeg não conseguiu montar o clipe."};
    }
}

}  // namespace

void save_clip_thread(App& app) { save_clip_thread(app, platform::system_time_now()); }

void save_clip_thread(App& app, std::uint64_t pressed) {
    const Outcome outcome = assemble(app, pressed);
    if (!outcome.saved && exit_gave_up(app)) {
        // The program is going: the line that names what was lost, and nothing else.
        feedback().log("Clipe não salvo: " + outcome.text);
        return;
    }
    std::string message;
    if (outcome.saved) {
        feedback().play_sound(app, 2);
        const std::string name = platform::path_file_name(outcome.text);
        announce_saved_clip(app, outcome.text, outcome.sound_incomplete);
        message = clip_saved_text(outcome.seconds, name, outcome.sound_incomplete, outcome.holes);
    } else {
        feedback().play_sound(app, 3);
        message = "Clipe não salvo: " + outcome.text;
    }
    feedback().log(message);
    feedback().notify(app, message);
    feedback().run_auto_cleanup(app);
    emit_state_changed(app);
}

bool start_save_clip(App& app) {
    // Counted under the runtime's lock, where the exit's start is marked: the exit either waits for this
    // save or it is refused.
    const bool admitted = app.state<AppState>().runtime.with([](RuntimeState& r) {
        if (r.exiting) return false;
        ++g_saves;
        return true;
    });
    if (!admitted) return false;
    platform::shell::hold_session_end(true);  // a logoff now waits for the clip
    const std::uint64_t pressed = platform::system_time_now();
    auto started = platform::spawn_thread("", 0, [&app, pressed] {
        struct Done {
            ~Done() {
                --g_saves;
                platform::shell::hold_session_end(false);
            }
        } done;
        save_clip_thread(app, pressed);
    });
    if (!started) {
        --g_saves;
        platform::shell::hold_session_end(false);
        fatal(started.error());
    }
    return true;
}

std::string clip_saved_text(double seconds, const std::string& name, bool sound_incomplete, ClipHoles holes) {
    const auto whole = [](double s) { return std::to_string(s > 0 ? static_cast<std::uint64_t>(s + 0.5) : 0); };
    // A hole worth telling lasts a second or more once rounded.
    const auto told = [&](double s) { return whole(std::max(s, 1.0)); };
    std::string notes;
    if (holes.pause_left_out > 0) notes += ", sem a pausa de " + told(holes.pause_left_out) + " s";
    if (holes.picture_stood_still > 0) notes += ", imagem parada nos últimos " + told(holes.picture_stood_still) + " s";
    return "Clipe salvo (" + whole(seconds) + " s" + notes + sound_note(sound_incomplete) + "): " + name;
}

int saves_in_progress() { return g_saves.load(); }

int saves_reading(const std::string& buffer_dir) {
    return folders_read().with([&](std::multiset<std::string>& f) { return static_cast<int>(f.count(buffer_dir)); });
}

}  // namespace mv
