// The clip paths end to end with Debian's FFmpeg: a wrapped buffer made here from lavfi sources,
// saved clips, retries, concurrent saves, and manual recordings over a live buffer.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "actions/actions.h"
#include "capture/captured_sources.h"
#include "capture/clip_assembly.h"
#include "capture/clip_output.h"
#include "capture/manual_recording.h"
#include "capture/mpegts.h"
#include "capture/recording.h"
#include "capture/save_clip.h"
#include "capture/segment_hold.h"
#include "capture/session.h"
#include "capture/sound_coverage.h"
#include "capture/video.h"
#include "clips/clips.h"
#include "platform/disk.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "posix/small_disk.h"
#include "posix/stream_spans.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

std::string ffmpeg_path() { return test::test_ffmpeg(); }

constexpr double kFlashAt = 15.0;  // seconds into the buffer's timeline
// The notice of a save whose moment left the buffer before its clip was made.
constexpr const char* kMomentGone =
    "Clipe não salvo: o momento pedido saiu do buffer antes que o clipe fosse montado (computador ocupado demais).";
// One segment, and the last audio frame that may hang over the video's end.
constexpr double kOneSegment = 2.0 + 0.05;

// Video and audio of one timeline, cut into two-second segments that wrap after `wrap` files, with
// a white frame and a click at kFlashAt. `audio_streams` copies of the sound go into each "aud" file;
// the sound runs `sound_seconds` when given, as when its FFmpeg writes ahead of the video's.
void make_wrapped_buffer(const std::string& folder, int seconds, int wrap, int audio_streams, int sound_seconds = 0) {
    ASSERT_TRUE(platform::create_dirs(folder));
    const std::string d = std::to_string(seconds);
    const std::string sound_d = std::to_string(sound_seconds ? sound_seconds : seconds);
    const std::string f = std::to_string(kFlashAt);
    std::vector<std::string> argv{
        ffmpeg_path(), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
        "color=c=black:s=160x90:r=25:d=" + d + ",drawbox=enable='between(t," + f + "," + f +
            "+0.039)':color=white:t=fill",
        "-f", "lavfi", "-i", "aevalsrc='if(between(t," + f + "," + f + "+0.004),0.9,0)':s=48000:d=" + sound_d,
        "-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-keyint_min", "50",
        "-sc_threshold", "0", "-f", "segment", "-segment_time", "2", "-segment_wrap", std::to_string(wrap),
        "-segment_format", "mpegts", platform::path_join(folder, "seg%03d.ts")};
    for (int i = 0; i < audio_streams; ++i) argv.insert(argv.end(), {"-map", "1:a"});
    argv.insert(argv.end(), {"-c:a", "aac", "-b:a", "64k", "-f", "segment", "-segment_time", "2", "-segment_wrap",
                             std::to_string(wrap), "-segment_format", "mpegts",
                             platform::path_join(folder, "aud%03d.ts")});
    auto run = test::run_program(argv, platform::path_parent(folder));
    ASSERT_EQ(run.code, 0) << run.err;
}

// Puts a session record in the process-wide slot for the test's scope.
class ScopedSession {
public:
    ScopedSession(const std::string& buffer_dir, const std::string& clips_dir, Recording recording,
                  std::string game = "Dota 2")
        : stop_(std::make_shared<std::atomic<bool>>(false)) {
        capture_session_slot().with([&](std::optional<CaptureSession>& s) {
            s = CaptureSession{buffer_dir, std::move(game), std::move(recording), clips_dir, stop_,
                               std::make_shared<ChildSlot>()};
        });
    }
    ~ScopedSession() { end(); }
    void stop() { stop_->store(true); }
    void end() {
        capture_session_slot().with([](std::optional<CaptureSession>& s) { s.reset(); });
    }

private:
    std::shared_ptr<std::atomic<bool>> stop_;
};

Recording small_recording(std::uint32_t clip_seconds) {
    Recording r;
    r.clip_seconds = clip_seconds;
    r.resolution = "720p";
    return r;
}

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> out;
    if (auto entries = platform::list_folder(folder)) {
        for (const auto& e : *entries) out.push_back(e.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

using test::StreamSpan;
using test::stream_spans;

// Part of a file's picture has no sound under it, as far as a listener notices: a track that begins
// after the picture or ends before it.
bool sound_lacks_under_picture(const std::string& file) {
    const auto spans = stream_spans(file);
    const auto picture = std::find_if(spans.begin(), spans.end(), [](const StreamSpan& s) { return s.type == "video"; });
    if (picture == spans.end()) return false;
    return std::any_of(spans.begin(), spans.end(), [&](const StreamSpan& s) {
        return s.type == "audio" && (s.start - picture->start > kNoticedSoundGap || picture->end - s.end > kNoticedSoundGap);
    });
}

// The notice of a saved clip: the length of the file itself, in whole seconds.
std::string saved_notice(const std::string& folder, const std::string& name, const std::string& scratch,
                         bool sound_incomplete = false) {
    const auto facts = test::media_facts(ffmpeg_path(), platform::path_join(folder, name), scratch);
    EXPECT_TRUE(facts.duration) << name;
    return "Clipe salvo (" + std::to_string(static_cast<int>(facts.duration.value_or(0) + 0.5)) + " s" +
           (sound_incomplete ? ", som incompleto" : "") + "): " + name;
}

void wait_saves_done() { ASSERT_TRUE(test::wait_until([] { return saves_in_progress() == 0; }, 120s)); }

// The first time (in the file's own timeline) a metadata value crosses a threshold.
std::optional<double> first_time_over(const std::string& metadata_file, const std::string& key, double threshold) {
    std::ifstream in(metadata_file);
    std::string line;
    double t = -1;
    while (std::getline(in, line)) {
        if (auto p = line.find("pts_time:"); p != std::string::npos) t = std::stod(line.substr(p + 9));
        if (auto p = line.find(key + "="); p != std::string::npos) {
            const std::string v = line.substr(p + key.size() + 1);
            if (v != "-inf" && std::stod(v) > threshold) return t;
        }
    }
    return std::nullopt;
}

// Where the flash and the click land in a clip, in seconds of the clip's own timeline.
std::pair<std::optional<double>, std::optional<double>> flash_and_click(const std::string& clip,
                                                                        const std::string& scratch) {
    const std::string v = platform::path_join(scratch, "v.txt"), a = platform::path_join(scratch, "a.txt");
    auto run = test::run_program(
        {ffmpeg_path(), "-hide_banner", "-loglevel", "error", "-i", clip, "-map", "0:v", "-vf",
         "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=" + v, "-map", "0:a:0", "-af",
         "asetnsamples=n=48,astats=metadata=1:reset=1,ametadata=print:key=lavfi.astats.Overall.Peak_level:file=" + a,
         "-f", "null", "-"},
        scratch);
    EXPECT_EQ(run.code, 0) << run.err;
    return {first_time_over(v, "lavfi.signalstats.YAVG", 128), first_time_over(a, "lavfi.astats.Overall.Peak_level", -20)};
}

// "Mix", then one title per selected stem: the game's name on the game stem, and the applications
// heard on the chat stem.
std::vector<std::string> expected_titles(const Recording& r, const std::string& game, const std::string& chat = "") {
    std::vector<std::string> titles{"Mix"};
    for (Stem s : selected_stems(r)) {
        switch (s) {
            case Stem::Game: titles.push_back("Jogo \u2014 " + game); break;
            case Stem::Chat: titles.push_back(chat.empty() ? "Chat" : "Chat \u2014 " + chat); break;
            case Stem::Other: titles.push_back("Mídia"); break;
            case Stem::Mic: titles.push_back("Microfone"); break;
        }
    }
    return titles;
}

// One audio stream per title, as the audio capture writes them.
int streams_for(const Recording& r) { return static_cast<int>(expected_titles(r, "").size()); }

class ClipSave : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string buffer = dir.file("mirevolt-buffer");
    std::string clips = dir.file("clips");
    std::string game_folder = platform::path_join(clips, "Dota 2");
    std::optional<test::RecordingApp> app;

    // One SaveClip of the buffer folder with `ffmpeg`; the app stays for the checks.
    test::RecordingApp& save_once(const std::string& ffmpeg, const Recording& recording) {
        ScopedSession session(buffer, clips, recording);
        app.emplace(Settings{}, RuntimeState{}, ffmpeg);
        run_action(app->app(), Action::SaveClip);
        wait_saves_done();
        return *app;
    }

    // A SaveClip pressed when the picture stood at `press_at` on a timeline begun a minute ago, run to
    // its end, in a session still capturing or one that has `ended`; the app stays for the checks.
    void save_pressed_at(const Recording& recording, double press_at, bool ended = false) {
        const std::uint64_t origin = platform::system_time_now() - 60 * platform::kTicksPerSecond;
        const std::uint64_t pressed =
            origin + static_cast<std::uint64_t>((press_at - picture_time_of(origin, origin)) * platform::kTicksPerSecond);
        ScopedSession session(buffer, clips, recording);
        if (ended) session.stop();
        capture_session_slot().with([&](std::optional<CaptureSession>& s) { s->timeline_origin = origin; });
        app.emplace(Settings{}, RuntimeState{}, ffmpeg_path());
        save_clip_thread(app->app(), pressed);
    }

    // A buffer of 12 s whose picture is still on its way to a press at kPressAt: 8 to 10 s holds only
    // its first tenth, 10 to 12 s is not there yet; its sound is all there. `picture_first` is where it begins.
    static constexpr double kPressAt = 11.5;
    double picture_first = 0;
    std::string writing_bytes, next_bytes;
    void hold_picture_back(const Recording& r) {
        (void)platform::remove_tree(buffer);
        make_wrapped_buffer(buffer, 12, 99, streams_for(r));
        const auto first = segment_start_time(list_segments(buffer, "seg").front().path);
        ASSERT_TRUE(first);
        picture_first = *first;
        writing_bytes = platform::read_file(platform::path_join(buffer, "seg004.ts")).bytes;
        next_bytes = platform::read_file(platform::path_join(buffer, "seg005.ts")).bytes;
        test::write_text(platform::path_join(buffer, "seg004.ts"), tenths_written(1));
        ASSERT_TRUE(platform::remove_file(platform::path_join(buffer, "seg005.ts")));
    }
    std::string tenths_written(int n) const { return writing_bytes.substr(0, writing_bytes.size() * n / 10 / 188 * 188); }
    // Writes the held-back picture on as a slow capture does: `steps` more tenths of 8 to 10 s `every`
    // apart, then, when `rest`, 10 to 12 s at once.
    std::thread write_picture_on(int steps, bool rest, std::chrono::milliseconds every) {
        return std::thread([this, steps, rest, every] {
            for (int step = 1; step <= steps; ++step) {
                std::this_thread::sleep_for(every);
                test::write_text(platform::path_join(buffer, "seg004.ts"), tenths_written(1 + step));
            }
            if (!rest) return;
            std::this_thread::sleep_for(every);
            test::write_text(platform::path_join(buffer, "seg005.ts"), next_bytes);
        });
    }

    // Writes the held-back picture on one frame at a time, `every` apart, as a capture held back by a
    // starved core does, until `until` has passed or `stop` is set; then, unless stopped, 10 to 12 s.
    std::thread creep_picture_on(std::chrono::milliseconds every, std::chrono::milliseconds until,
                                 const std::atomic<bool>& stop) {
        // Where each frame of 8 to 10 s begins, past those written already.
        std::vector<std::size_t> frame_ends;
        std::optional<double> reached = ts_reached_time(tenths_written(1));
        for (std::size_t at = tenths_written(1).size() + 188; at <= writing_bytes.size(); at += 188) {
            const auto now = ts_reached_time(std::string_view(writing_bytes).substr(0, at));
            if (now && (!reached || *now > *reached)) frame_ends.push_back(at);
            reached = now;
        }
        return std::thread([this, every, until, &stop, frame_ends] {
            const auto end = std::chrono::steady_clock::now() + until;
            for (std::size_t f = 0; !stop && std::chrono::steady_clock::now() < end; ++f) {
                std::this_thread::sleep_for(every);
                if (f < frame_ends.size()) {
                    test::write_text(platform::path_join(buffer, "seg004.ts"), writing_bytes.substr(0, frame_ends[f]));
                }
            }
            if (!stop) test::write_text(platform::path_join(buffer, "seg005.ts"), next_bytes);
        });
    }

    // An FFmpeg stand-in: runs whose arguments match the shell pattern fail with `lines` on standard
    // error; every other run goes to the real FFmpeg.
    std::string failing_ffmpeg(const std::string& pattern, const std::string& lines) {
        const std::string wrapper = dir.file("ffmpeg-wrapper");
        std::string script = "#!/bin/sh\ncase \"$*\" in " + pattern + ")";
        for (std::size_t at = 0; at < lines.size();) {
            const std::size_t end = std::min(lines.find('\n', at), lines.size());
            script += " echo '" + lines.substr(at, end - at) + "' >&2;";
            at = end + 1;
        }
        script += " exit 1;; esac\nexec '" + ffmpeg_path() + "' \"$@\"\n";
        test::write_text(wrapper, script);
        EXPECT_EQ(::chmod(wrapper.c_str(), 0755), 0);
        return wrapper;
    }
};

TEST_F(ClipSave, AWrappedBufferGivesAClipOfItsLengthWithEveryTrackTitledAndInSync) {
    const Recording r = small_recording(8);  // keeps the newest 5 segments: 10 s of a 20 s run
    make_wrapped_buffer(buffer, 20, 7, streams_for(r));
    // Discord heard on the chat stem just now names the chat track (after the buffer is made, which
    // takes longer than a clip's length on a busy machine).
    CAPTURED_SOURCES.note_heard(Stem::Chat, {"Discord"}, platform::system_time_now());
    const auto titles = expected_titles(r, "Dota 2", "Discord");
    auto& app = save_once(ffmpeg_path(), r);

    const auto seen = app.observed();
    ASSERT_EQ(seen.notices.size(), 1u);
    const auto files = files_in(game_folder);
    ASSERT_EQ(files.size(), 1u);
    const std::string clip = platform::path_join(game_folder, files[0]);
    EXPECT_EQ(seen.notices[0], saved_notice(game_folder, files[0], dir.path()));
    EXPECT_EQ(seen.sounds, std::vector<int>{2});
    ASSERT_EQ(seen.events.size(), 2u);
    EXPECT_EQ(seen.events[0].first, "clip-saved");
    EXPECT_EQ(seen.events[0].second, "\"" + clip + "\"");
    EXPECT_EQ(seen.events[1].first, "state-changed");
    EXPECT_EQ(app.state().runtime.copy().last_clip, clip);
    EXPECT_FALSE(app.state().runtime.copy().last_clip_sound_incomplete);
    EXPECT_FALSE(platform::exists(incomplete_sound_mark(clips, clip)));
    EXPECT_FALSE(app.logged_containing("sem som"));

    const auto facts = test::media_facts(ffmpeg_path(), clip, dir.path());
    ASSERT_TRUE(facts.duration);
    EXPECT_NEAR(*facts.duration, 8.0, kOneSegment);
    EXPECT_EQ(facts.video_streams, 1);
    EXPECT_EQ(facts.audio_titles, titles);

    const auto [flash, click] = flash_and_click(clip, dir.path());
    ASSERT_TRUE(flash);
    ASSERT_TRUE(click);
    EXPECT_NEAR(*flash, *click, 0.040 + 0.025);
    // And the flash sits where the buffer had it: 5 s before the end of the 20 s run.
    EXPECT_NEAR(*facts.duration - *flash, 20.0 - kFlashAt, 0.1);
    CAPTURED_SOURCES.clear();
}

// A save that starts late: pressed when the picture stood just past 16 s of a 24-second timeline
// whose later segments are all written already. The clip ends at the press and begins one clip
// length before it: the flash at 15 s lies 3 s into a 4-second clip.
TEST_F(ClipSave, ASaveThatStartsLateEndsAtItsPressAndBeginsOneClipLengthBefore) {
    const Recording r = small_recording(4);
    make_wrapped_buffer(buffer, 24, 99, 1);
    const auto first = segment_start_time(list_segments(buffer, "seg").front().path);
    ASSERT_TRUE(first);
    // Half a frame after the frame of 16 s, on a timeline begun a minute ago.
    const double press_at = *first + 16.0 + 0.02;
    save_pressed_at(r, press_at);

    const auto files = files_in(game_folder);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(app->observed().logs);
    const std::string clip = platform::path_join(game_folder, files[0]);
    const auto spans = stream_spans(clip);
    ASSERT_EQ(spans.size(), 2u);
    ASSERT_EQ(spans[0].type, "video");
    // From 12 s to 16 s, the frame of 16 s included.
    EXPECT_NEAR(spans[0].end - spans[0].start, 4.04, 0.03);
    const auto [flash, click] = flash_and_click(clip, dir.path());
    ASSERT_TRUE(flash);
    EXPECT_NEAR(*flash - spans[0].start, 3.0, 0.03);
}

// The video's FFmpeg has just opened its next segment and written only its tables, while the sound's
// has run seconds ahead: the clip still ends its sound with its video.
TEST_F(ClipSave, ASaveRightAfterANewVideoSegmentOpensEndsTheSoundWithTheVideo) {
    const Recording r = small_recording(8);
    make_wrapped_buffer(buffer, 12, 99, 1, 16);
    const auto listed = list_segments(buffer, "seg");
    ASSERT_EQ(listed.size(), 6u);
    const std::string opened = platform::path_join(buffer, "seg006.ts");
    test::write_text(opened, platform::read_file(listed.back().path).bytes.substr(0, 188 * 2));
    ASSERT_EQ(list_segments(buffer, "seg").back().path, opened);
    ASSERT_EQ(segment_reached_time(opened), std::nullopt);
    auto& app = save_once(ffmpeg_path(), r);

    const auto files = files_in(game_folder);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(app.observed().logs);
    const auto spans = stream_spans(platform::path_join(game_folder, files[0]));
    ASSERT_EQ(spans.size(), 2u);
    ASSERT_EQ(spans[0].type, "video");
    ASSERT_EQ(spans[1].type, "audio");
    EXPECT_GT(spans[0].end - spans[0].start, 7.0);
    constexpr double kAudioFrame = 1024.0 / 48000.0;
    EXPECT_LE(spans[1].end, spans[0].end + kAudioFrame) << "video ends at " << spans[0].end;
}

// On a busy machine the sound's FFmpeg writes behind the picture's. A save waits for the sound while it
// keeps coming, so that the clip keeps its last seconds of picture, and never lets the sound run past them.
TEST_F(ClipSave, SoundThatTrailsThePictureIsWaitedForWhileItMovesOn) {
    struct Case {
        const char* name;
        std::vector<std::string> held_back;  // sound segments not written yet at the press
        bool newest_partly = false;          // aud005, then the newest, holds only its first 40 % at the press
        bool catches_up = false;             // what was held back is written on in three steps
        double video_at_least, video_at_most;
        bool sound_to_the_end;
        std::chrono::milliseconds step{200};  // between the steps of the catch-up
        std::vector<int> fifths{3, 4, 5};     // how much of a held-back file each step has written
        bool together = false;                // each step writes every held-back file, not one after another
    };
    const Case cases[] = {
        {"trails by a second, then catches up", {"aud006.ts"}, true, true, 9.6, 10.4, true},
        {"trails by a second and stops", {"aud006.ts"}, true, false, 8.3, 9.5, true},
        {"trails by four seconds and stops", {"aud004.ts", "aud005.ts", "aud006.ts"}, false, false, 9.6, 10.4, false},
        // 9 s in all, each step well inside the stall limit: the wait goes on as long as sound keeps coming.
        {"catches up in steps 3 s apart", {"aud005.ts", "aud006.ts"}, false, true, 9.6, 10.4, true, 3000ms, {2, 4, 5},
         true},
    };
    constexpr double kAudioFrame = 1024.0 / 48000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recording r = small_recording(8);  // five 2-second segments of a 12-second run: 10 s
        (void)platform::remove_tree(buffer);
        (void)platform::remove_tree(game_folder);
        make_wrapped_buffer(buffer, 12, 99, 1);
        std::vector<std::pair<std::string, std::string>> whole;  // path, bytes, in the order written
        if (c.newest_partly) {
            const std::string path = platform::path_join(buffer, "aud005.ts");
            const std::string bytes = platform::read_file(path).bytes;
            whole.emplace_back(path, bytes);
            test::write_text(path, bytes.substr(0, bytes.size() * 2 / 5 / 188 * 188));
        }
        for (const auto& name : c.held_back) {
            const std::string path = platform::path_join(buffer, name);
            whole.emplace_back(path, platform::read_file(path).bytes);
            ASSERT_TRUE(platform::remove_file(path));
        }
        {
            ScopedSession session(buffer, clips, r);
            test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg_path());
            run_action(app.app(), Action::SaveClip);
            if (c.catches_up) {
                // Written on in steps, as a slow FFmpeg does.
                const auto write_part = [](const std::string& path, const std::string& bytes, int fifths) {
                    test::write_text(path, bytes.substr(0, bytes.size() * fifths / 5 / 188 * 188));
                };
                if (c.together) {
                    for (int step : c.fifths) {
                        std::this_thread::sleep_for(c.step);
                        for (const auto& [path, bytes] : whole) write_part(path, bytes, step);
                    }
                } else {
                    for (const auto& [path, bytes] : whole) {
                        for (int step : c.fifths) {
                            std::this_thread::sleep_for(c.step);
                            write_part(path, bytes, step);
                        }
                    }
                }
            }
            wait_saves_done();
            const auto files = files_in(game_folder);
            ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(app.observed().logs);
            const auto spans = stream_spans(platform::path_join(game_folder, files[0]));
            ASSERT_EQ(spans.size(), 2u);
            ASSERT_EQ(spans[0].type, "video");
            const double video = spans[0].end - spans[0].start;
            EXPECT_GE(video, c.video_at_least);
            EXPECT_LE(video, c.video_at_most);
            EXPECT_LE(spans[1].end, spans[0].end + kAudioFrame) << "video ends at " << spans[0].end;
            if (c.sound_to_the_end) {
                EXPECT_NEAR(spans[1].end, spans[0].end, 0.1);
            }
        }
    }
}

// The ring writes on under an assembly, into a segment the save could not take out of it (on Windows
// the capture's FFmpeg keeps the newest of each kind open). One that now begins elsewhere, of the
// picture or of the sound, holds another moment: that clip is not kept, and the save says its moment is
// gone. The newest picture segment, chosen before its first frame, only grows: that clip is saved.
TEST_F(ClipSave, AClipIsKeptOnlyWhenEachSegmentStillBeginsWhereItWasChosen) {
    struct Case {
        const char* name;
        int input;  // the assembly's concat input written into: 1 the picture's, 2 the sound's
        bool last;  // its last segment, not its first
        bool kept;
    } cases[] = {
        {"the first picture segment holds a later moment", 1, false, false},
        {"the first sound segment holds a later moment", 2, false, false},
        {"the newest picture segment, chosen before its first frame, is written on", 1, true, true},
    };
    const Recording r = small_recording(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)platform::remove_tree(buffer);
        (void)platform::remove_tree(game_folder);
        (void)platform::remove_file(dir.file("rewritten"));
        make_wrapped_buffer(buffer, 20, 7, streams_for(r));
        const std::string newest = list_segments(buffer, c.input == 1 ? "seg" : "aud").back().path;
        const std::string written = dir.file("written.ts");
        ASSERT_TRUE(platform::copy_file(newest, written));
        // Only its tables yet, as the capture has just opened it.
        if (c.last) test::write_text(newest, platform::read_file(written).bytes.substr(0, 188 * 2));
        // The assembly's FFmpeg finds that segment written on, once.
        const std::string pick = c.last ? "s/^concat:.*|\\([^|]*\\)$/\\1/p" : "s/^concat:\\([^|]*\\)|.*/\\1/p";
        const std::string wrapper = dir.file("ffmpeg-writing-on");
        test::write_text(wrapper, "#!/bin/sh\n"
                                  "target=$(printf '%s\\n' \"$@\" | sed -n '" + pick + "' | sed -n '" +
                                      std::to_string(c.input) + "p')\n"
                                  "if [ -n \"$target\" ] && [ ! -e '" + dir.file("rewritten") + "' ]; then\n"
                                  "  cat '" + written + "' > \"$target\"; touch '" + dir.file("rewritten") + "'\n"
                                  "fi\n"
                                  "exec '" + ffmpeg_path() + "' \"$@\"\n");
        ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
        auto& app = save_once(wrapper, r);

        ASSERT_TRUE(platform::exists(dir.file("rewritten"))) << "the assembly never ran";
        const auto files = files_in(game_folder);
        if (c.kept) {
            ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(app.observed().logs);
            EXPECT_EQ(app.observed().notices, std::vector<std::string>{saved_notice(game_folder, files[0], dir.path())});
        } else {
            EXPECT_EQ(app.observed().notices, std::vector<std::string>{kMomentGone});
            EXPECT_EQ(files, std::vector<std::string>{});
        }
    }
}

// Another save holds the moment of its own press (its FFmpeg held still), and this save chooses once
// the ring has gone round past its press: what began before the press is only that other moment, which
// ends at 10 s. A clip ending seconds before its press would be another moment: the save says its own
// has left the buffer, also when the session has ended since. One that ends within a second of the
// press is kept. A session that ended before its picture got to the press leaves a clip of its last
// moments.
TEST_F(ClipSave, AChoiceWhosePictureEndsBeforeThePressIsRefused) {
    struct Case {
        const char* name;
        bool ring_went_past;  // the ring holds 16 to 24 s; another save holds 0 to 10 s
        double press_at;      // seconds into the buffer's timeline
        bool ended;
        bool kept;
    } cases[] = {
        {"the ring went round past the press, 5 s after the held moment", true, 15.0, false, false},
        {"the ring went round past the press, 2 s after the held moment", true, 12.0, false, false},
        {"the ring went round past the press, half a second after the held moment", true, 10.5, false, true},
        {"the ring went round past the press, then the session ended", true, 15.0, true, false},
        {"the session ended before its picture got to the press", false, 27.0, true, true},
    };
    const Recording r = small_recording(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)platform::remove_tree(buffer);
        (void)platform::remove_tree(game_folder);
        make_wrapped_buffer(buffer, 24, 99, streams_for(r));
        const auto first = segment_start_time(list_segments(buffer, "seg").front().path);
        ASSERT_TRUE(first);
        // The earlier save holds 0 to 10 s; the ring has written 10 to 16 s over with moments after the press.
        std::vector<std::string> earlier;
        for (const char* prefix : {"seg", "aud"}) {
            for (int n = 0; n < 8 && c.ring_went_past; ++n) {
                char name[32];
                std::snprintf(name, sizeof name, "%s%03d.ts", prefix, n);
                if (n < 5) {
                    earlier.push_back(platform::path_join(buffer, name));
                } else {
                    ASSERT_TRUE(platform::remove_file(platform::path_join(buffer, name)));
                }
            }
        }
        SegmentHold earlier_save;
        (void)earlier_save.take(earlier);
        save_pressed_at(r, *first + c.press_at, c.ended);

        const auto files = files_in(game_folder);
        if (c.kept) {
            ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(app->observed().logs);
            EXPECT_EQ(app->observed().notices, std::vector<std::string>{saved_notice(game_folder, files[0], dir.path())});
            const auto spans = stream_spans(platform::path_join(game_folder, files[0]));
            ASSERT_FALSE(spans.empty());
            EXPECT_NEAR(spans[0].end - spans[0].start, 10.0, 0.1) << "the five segments before the press";
        } else {
            EXPECT_EQ(app->observed().notices, std::vector<std::string>{kMomentGone});
            EXPECT_EQ(files, std::vector<std::string>{});
        }
    }
}

// On a busy machine the picture of a press is written seconds after it, a little at a time: pressed at
// 11.5 s, the ring holds only the first frames of 8 to 10 s when the save begins. That moment is still
// being written, not gone: the save waits as long as frames keep coming, here for eleven seconds, and
// the clip ends at the press. A picture that comes no further (the capture stood still, as a busy
// machine or a driver's hiccup holds it) is waited for only five seconds without a new frame: the clip
// then keeps the hole up to the press, its sound goes on to the press, and its notice says the picture
// stood still; what the capture writes after that wait does not change it. A picture that stopped before
// the clip's whole span saves nothing.
TEST_F(ClipSave, ASaveWaitsForThePictureOfItsPressWhileItKeepsComing) {
    enum class Outcome { whole, stood_still, refused };
    struct Case {
        const char* name;
        int steps;  // tenths of 8 to 10 s written on, `every` apart
        bool rest;  // then, `every` later, 10 to 12 s at once
        std::chrono::milliseconds every;
        std::uint32_t clip_seconds;
        Outcome outcome;
    } cases[] = {
        {"reaches the press eleven seconds after the save began", 9, true, 1100ms, 8, Outcome::whole},
        {"comes no further than the first frames of 8 to 10 s: the capture stood still", 0, false, 1100ms, 8,
         Outcome::stood_still},
        {"stands still until 25 s after the press, then comes to it", 0, true, 25000ms, 8, Outcome::stood_still},
        {"stood still before the two seconds asked for", 0, false, 1100ms, 2, Outcome::refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recording r = small_recording(c.clip_seconds);
        (void)platform::remove_tree(game_folder);
        hold_picture_back(r);
        const auto stood_at = segment_reached_time(platform::path_join(buffer, "seg004.ts"));
        ASSERT_TRUE(stood_at);
        std::thread capture = write_picture_on(c.steps, c.rest, c.every);
        save_pressed_at(r, picture_first + kPressAt);
        capture.join();

        const auto files = files_in(game_folder);
        if (c.outcome == Outcome::refused) {
            EXPECT_EQ(app->observed().notices,
                      std::vector<std::string>{"Clipe não salvo: a captura ficou parada durante todo o trecho pedido."});
            EXPECT_EQ(files, std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(app->observed().logs);
        const std::string clip = platform::path_join(game_folder, files[0]);
        const auto spans = stream_spans(clip);
        ASSERT_EQ(spans.size(), 1u + streams_for(r));
        ASSERT_EQ(spans[0].type, "video");
        // From 2 s, the first segment that covers the eight seconds asked for, to the press: every track.
        for (std::size_t i = 1; i < spans.size(); ++i) {
            EXPECT_NEAR(spans[i].end - spans[0].start, kPressAt - 2.0, 0.05) << "sound track " << i << " against the press";
            EXPECT_NEAR(spans[i].start, spans[0].start, 0.05) << "sound track " << i;
        }
        const auto facts = test::media_facts(ffmpeg_path(), clip, dir.path());
        ASSERT_TRUE(facts.duration);
        EXPECT_NEAR(*facts.duration, kPressAt - 2.0, 0.05) << "the clip's length";
        if (c.outcome == Outcome::whole) {
            EXPECT_EQ(app->observed().notices, std::vector<std::string>{saved_notice(game_folder, files[0], dir.path())});
            EXPECT_NEAR(spans[0].end - spans[0].start, kPressAt - 2.0, 0.05);
        } else {
            // The picture ends where it stood still, 3.3 s before the press.
            EXPECT_NEAR(spans[0].end - spans[0].start, *stood_at - picture_first - 2.0, 0.1);
            EXPECT_EQ(app->observed().notices,
                      std::vector<std::string>{"Clipe salvo (10 s, imagem parada nos últimos 3 s): " + files[0]});
        }
    }
}

// Frames of the press that keep coming, one every three seconds, never get the save past a minute: it
// then keeps what the ring holds, the picture standing still up to the press. Once the program's exit
// has given up on the work under way, the wait ends at once, however the picture goes on.
TEST_F(ClipSave, TheWaitForThePictureEndsAfterAMinuteOrWhenTheExitGivesUp) {
    const Recording r = small_recording(8);
    {
        SCOPED_TRACE("frames keep coming for 75 s");
        hold_picture_back(r);
        std::atomic<bool> stop{false};
        std::thread capture = creep_picture_on(3000ms, 75000ms, stop);
        save_pressed_at(r, picture_first + kPressAt);
        capture.join();
        const auto files = files_in(game_folder);
        ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(app->observed().logs);
        ASSERT_EQ(app->observed().notices.size(), 1u);
        EXPECT_TRUE(app->observed().notices[0].starts_with("Clipe salvo (10 s, imagem parada nos últimos "))
            << app->observed().notices[0];
        const auto spans = stream_spans(platform::path_join(game_folder, files[0]));
        ASSERT_EQ(spans.size(), 1u + streams_for(r));
        EXPECT_LT(spans[0].end, spans[1].end - 1.0) << "the picture stands still before the press";
    }
    {
        SCOPED_TRACE("the exit gives up while frames keep coming");
        (void)platform::remove_tree(game_folder);
        hold_picture_back(r);
        ScopedSession session(buffer, clips, r);
        // The timeline placed so that a press now lies at kPressAt.
        const std::uint64_t now = platform::system_time_now();
        const std::uint64_t origin = now - static_cast<std::uint64_t>((picture_first + kPressAt - picture_time_of(now, now)) *
                                                                      platform::kTicksPerSecond);
        capture_session_slot().with([&](std::optional<CaptureSession>& s) { s->timeline_origin = origin; });
        test::RecordingApp program(Settings{}, RuntimeState{}, ffmpeg_path());
        std::atomic<bool> stop{false};
        std::thread capture = creep_picture_on(1000ms, 60000ms, stop);
        ASSERT_TRUE(run_action(program.app(), Action::SaveClip));
        std::this_thread::sleep_for(3s);
        program.state().runtime.with([](RuntimeState& rt) { rt.exit_gave_up = true; });
        // Frames still come every second meanwhile, for a minute.
        EXPECT_TRUE(test::wait_until([] { return saves_in_progress() == 0; }, 30s)) << "the wait went on after the exit gave up";
        stop = true;
        capture.join();
        wait_saves_done();
    }
}

// The program's end begins while a save waits for the picture of its press: the picture being written
// is the save's progress, and the end waits for the clip rather than giving it up.
TEST_F(ClipSave, TheExitWaitsForASaveWhosePictureIsStillComing) {
    const Recording r = small_recording(8);
    hold_picture_back(r);
    ScopedSession session(buffer, clips, r);
    // The timeline placed so that a press now lies at kPressAt.
    const std::uint64_t now = platform::system_time_now();
    const std::uint64_t origin =
        now - static_cast<std::uint64_t>((picture_first + kPressAt - picture_time_of(now, now)) * platform::kTicksPerSecond);
    capture_session_slot().with([&](std::optional<CaptureSession>& s) { s->timeline_origin = origin; });
    test::RecordingApp program(Settings{}, RuntimeState{}, ffmpeg_path());
    // Longer apart than the end waits without progress, all told: 4.4 s against 2.5 s.
    std::thread capture = write_picture_on(3, true, 1100ms);
    EXPECT_TRUE(run_action(program.app(), Action::SaveClip));
    settle_before_exit(program.app(), 2500ms);
    capture.join();
    EXPECT_FALSE(program.logged_containing("abandonando 1 clipe")) << ::testing::PrintToString(program.observed().logs);
    EXPECT_EQ(saves_in_progress(), 0);
    ASSERT_EQ(program.observed().notices.size(), 1u);
    EXPECT_TRUE(program.observed().notices[0].starts_with("Clipe salvo (")) << program.observed().notices[0];
}

TEST_F(ClipSave, AFailedAssemblyIsRetriedWithoutTheOldestSegment) {
    const Recording r = small_recording(8);
    make_wrapped_buffer(buffer, 20, 7, streams_for(r));
    const auto listed = list_segments(buffer, "seg");
    const std::string oldest_chosen = listed[listed.size() - 5].path;
    // An FFmpeg that fails on that segment (under its own name or the one the save holds it by), as it
    // does when it cannot read it.
    const std::string stem = oldest_chosen.substr(0, oldest_chosen.size() - 3);
    auto& app =
        save_once(failing_ffmpeg("*\"concat:" + stem + "\"[.-]*", "non monotonic dts\nsegmento reescrito"), r);

    const auto seen = app.observed();
    const auto files = files_in(game_folder);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(seen.logs);
    // The length reported is the file's, one segment shorter than the first attempt's.
    EXPECT_EQ(seen.notices, std::vector<std::string>{saved_notice(game_folder, files[0], dir.path())});
    EXPECT_TRUE(app.logged_containing(
        "montagem do clipe falhou, tentando sem o segmento mais antigo: segmento reescrito | non monotonic dts"));
    const auto facts = test::media_facts(ffmpeg_path(), platform::path_join(game_folder, files[0]), dir.path());
    ASSERT_TRUE(facts.duration);
    EXPECT_NEAR(*facts.duration, 8.0, 0.5);  // four segments instead of five
}

TEST_F(ClipSave, AnFFmpegThatAlwaysFailsEndsWithTheFailureAndLeavesNothing) {
    const Recording r = small_recording(8);
    make_wrapped_buffer(buffer, 20, 7, streams_for(r));
    auto& app = save_once(failing_ffmpeg("*concat:*", "sem espaço"), r);

    const auto seen = app.observed();
    int retries = 0;
    for (const auto& l : seen.logs) retries += l.starts_with("montagem do clipe falhou") ? 1 : 0;
    EXPECT_EQ(retries, 3);  // five chosen: four runs, the last with two segments
    EXPECT_TRUE(app.logged_containing("ffmpeg (montagem): sem espaço"));
    EXPECT_EQ(seen.notices, std::vector<std::string>{"Clipe não salvo: O FFmpeg não conseguiu montar o clipe."});
    EXPECT_EQ(seen.sounds, std::vector<int>{3});
    EXPECT_TRUE(files_in(game_folder).empty());  // no clip, no ".part"
    EXPECT_EQ(app.state().runtime.copy().last_clip, std::nullopt);
    for (const auto& name : files_in(buffer)) EXPECT_FALSE(name.starts_with("mux-")) << name;
}

TEST_F(ClipSave, TwoSavesAtOnceGiveTwoWholeClips) {
    const Recording r = small_recording(8);
    make_wrapped_buffer(buffer, 20, 7, streams_for(r));
    ScopedSession session(buffer, clips, r);
    test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg_path());

    run_action(app.app(), Action::SaveClip);
    run_action(app.app(), Action::SaveClip);
    wait_saves_done();

    const auto files = files_in(game_folder);
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(app.observed().notices);
    for (const auto& f : files) {
        EXPECT_TRUE(f.ends_with(".mp4")) << f;
        const auto facts = test::media_facts(ffmpeg_path(), platform::path_join(game_folder, f), dir.path());
        ASSERT_TRUE(facts.duration) << f;
        EXPECT_NEAR(*facts.duration, 8.0, kOneSegment) << f;
        EXPECT_EQ(facts.audio_titles, expected_titles(r, "Dota 2")) << f;
    }
    const auto notices = app.observed().notices;
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_NE(notices[0], notices[1]);
    for (const auto& f : files) {
        EXPECT_NE(std::find(notices.begin(), notices.end(), saved_notice(game_folder, f, dir.path())), notices.end())
            << f << " in " << ::testing::PrintToString(notices);
    }
}

TEST_F(ClipSave, AudioThatCannotBeMatchedGivesAClipWithoutSoundAndSaysWhy) {
    const Recording r = small_recording(8);
    make_wrapped_buffer(buffer, 20, 7, streams_for(r));
    for (const auto& s : list_segments(buffer, "aud")) test::write_text(s.path, "not a transport stream");
    auto& app = save_once(ffmpeg_path(), r);

    const auto files = files_in(game_folder);
    ASSERT_EQ(files.size(), 1u);
    // Saved without its sound, from a buffer that records sound: the notice says so.
    EXPECT_EQ(app.observed().notices,
              std::vector<std::string>{saved_notice(game_folder, files[0], dir.path(), true)});
    EXPECT_TRUE(app.logged_containing("clipe salvo sem som: início do áudio não lido"));
    // The home page can say so too (the runtime holds it), and the clips list, after a restart as well.
    EXPECT_TRUE(app.state().runtime.copy().last_clip_sound_incomplete);
    const std::string mark = incomplete_sound_mark(clips, platform::path_join(game_folder, files[0]));
    EXPECT_TRUE(platform::is_file(mark)) << mark;
    const auto facts = test::media_facts(ffmpeg_path(), platform::path_join(game_folder, files[0]), dir.path());
    EXPECT_EQ(facts.video_streams, 1);
    EXPECT_TRUE(facts.audio_titles.empty());
}

TEST_F(ClipSave, EachRefusalIsReportedWithTheErrorCue) {
    struct Case {
        const char* name;
        int segments;  // seconds of buffer to make; 0 for none
        bool ffmpeg_found;
        bool clips_blocked;
        std::string notice;
        // The press lies before every segment of the ring (a save that began long after it).
        bool pressed_before_the_ring = false;
    } cases[] = {
        {"no ffmpeg", 20, false, false, "Clipe não salvo: FFmpeg não encontrado."},
        {"one segment", 2, true, false, "Clipe não salvo: O buffer ainda está enchendo. Tente de novo em alguns segundos."},
        {"empty buffer", 0, true, false, "Clipe não salvo: O buffer ainda está enchendo. Tente de novo em alguns segundos."},
        {"clips folder blocked", 20, true, true, "Clipe não salvo: Não foi possível criar "},
        {"a full ring of later moments", 20, true, false,
         "Clipe não salvo: o momento pedido saiu do buffer antes que o clipe fosse montado", true},
    };
    for (const auto& c : cases) {
        test::TempDir scratch;
        const std::string buf = scratch.file("mirevolt-buffer"), clip_dir = scratch.file("clips");
        if (c.segments) {
            make_wrapped_buffer(buf, c.segments, 7, 1);
        } else {
            ASSERT_TRUE(platform::create_dirs(buf));
        }
        if (c.clips_blocked) test::write_text(clip_dir, "a file in the way");
        ScopedSession session(buf, clip_dir, small_recording(8));
        if (c.pressed_before_the_ring) {
            // A timeline begun a moment from now puts the press half a second into it, before the ring.
            const std::uint64_t origin = platform::system_time_now() +
                                         static_cast<std::uint64_t>((kMuxerStampLead - 0.5) * platform::kTicksPerSecond);
            capture_session_slot().with([&](std::optional<CaptureSession>& s) { s->timeline_origin = origin; });
        }
        test::RecordingApp app(Settings{}, RuntimeState{},
                               c.ffmpeg_found ? std::optional<std::string>(ffmpeg_path()) : std::nullopt);
        run_action(app.app(), Action::SaveClip);
        wait_saves_done();
        const auto seen = app.observed();
        ASSERT_EQ(seen.notices.size(), 1u) << c.name;
        EXPECT_TRUE(seen.notices[0].starts_with(c.notice)) << c.name << ": " << seen.notices[0];
        EXPECT_EQ(seen.sounds, std::vector<int>{3}) << c.name;
        ASSERT_EQ(seen.events.size(), 1u) << c.name;
        EXPECT_EQ(seen.events[0].first, "state-changed") << c.name;
    }
}

// A capture run killed in the middle of its segment: that file ends where its last write buffer reached
// the disk, inside a frame, and the next run's segment follows it in the ring.
TEST_F(ClipSave, AClipAcrossAKilledRunDecodesWithoutError) {
    ASSERT_TRUE(platform::create_dirs(buffer));
    auto run = test::run_program(
        {ffmpeg_path(), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         "testsrc2=s=640x360:r=30:d=8,noise=alls=60:allf=t", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=8", "-map",
         "0:v", "-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-f", "segment", "-segment_time", "2",
         "-segment_format", "mpegts", "-reset_timestamps", "0", platform::path_join(buffer, "seg%03d.ts"), "-map",
         "1:a", "-c:a", "aac", "-f", "segment", "-segment_time", "2", "-segment_format", "mpegts", "-reset_timestamps",
         "0", platform::path_join(buffer, "aud%03d.ts")},
        dir.path());
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string killed = platform::path_join(buffer, "seg001.ts");
    const std::string bytes = platform::read_file(killed).bytes;
    const std::size_t cut = bytes.size() / 2 / 32768 * 32768;
    ASSERT_NE(cut % 188, 0u);
    test::write_text(killed, bytes.substr(0, cut));
    // The later ones written again after it, so that the ring lists them in their order.
    for (const char* later : {"seg002.ts", "seg003.ts"}) {
        const std::string path = platform::path_join(buffer, later);
        test::write_text(path, platform::read_file(path).bytes);
    }
    ASSERT_EQ(platform::path_file_name(list_segments(buffer, "seg")[1].path), "seg001.ts");

    auto& app = save_once(ffmpeg_path(), small_recording(8));
    const auto files = files_in(game_folder);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(app.observed().logs);
    EXPECT_EQ(test::decode_errors(platform::path_join(game_folder, files[0]), dir.path()), "");
}

TEST(MuxClip, AFailedRunOrATakenNameLeavesEveryFileAsItWas) {
    test::TempDir dir;
    const std::string out = dir.file("clip.mp4");
    test::write_text(dir.file("bad.ts"), "not video");
    // FFmpeg refuses the input: no clip, no log, the error is the log's tail, and the ".part" stays
    // empty, still holding the name for a retry.
    auto failed = mux_clip(ffmpeg_path(), "mp4", dir.file("bad.ts"), std::nullopt, {}, out, dir.path());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("Invalid data"), std::string::npos) << failed.error();
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"bad.ts", "clip.mp4.part"}));
    EXPECT_EQ(platform::file_size(part_path(out)), 0u);
    ASSERT_TRUE(platform::remove_file(part_path(out)));

    // A file that took the name meanwhile is never replaced.
    make_wrapped_buffer(dir.file("buf"), 4, 7, 1);
    const auto segs = list_segments(dir.file("buf"), "seg");
    test::write_text(out, "saved earlier");
    auto taken = mux_clip(ffmpeg_path(), "mp4", segs[0].path, std::nullopt, {}, out, dir.path());
    EXPECT_FALSE(taken);
    EXPECT_EQ(test::read_text(out), "saved earlier");
}

// ---- manual recordings over a live buffer ----

// A capture stand-in: FFmpeg writing real-time segments into the buffer ring until ended.
class LiveBuffer {
public:
    LiveBuffer(const std::string& folder, int wrap) {
        EXPECT_TRUE(platform::create_dirs(folder));
        platform::ProcessOptions o;
        o.argv = {ffmpeg_path(), "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                  "testsrc2=s=160x90:r=25", "-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "60",
                  "-map", "0:v", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-keyint_min", "50",
                  "-sc_threshold", "0", "-f", "segment", "-segment_time", "2", "-segment_wrap", std::to_string(wrap),
                  "-segment_format", "mpegts", platform::path_join(folder, "seg%03d.ts"),
                  "-map", "1:a", "-c:a", "aac", "-f", "segment", "-segment_time", "2", "-segment_wrap",
                  std::to_string(wrap), "-segment_format", "mpegts", platform::path_join(folder, "aud%03d.ts")};
        auto p = platform::start_process(o);
        EXPECT_TRUE(p) << (p ? "" : p.error());
        if (p) process_.emplace(std::move(*p));
    }
    ~LiveBuffer() { end(); }
    void end() {
        if (!process_) return;
        process_->kill();
        process_->wait_for(10s);
        process_.reset();
    }

private:
    std::optional<platform::Process> process_;
};

// The session end as the capture loop does it: the session is marked stopping, its folder is ended
// (after any recording), then the session is released.
void end_session_like_the_capture_loop(ScopedSession& session, const std::string& buffer) {
    session.stop();
    end_session_folder(buffer);
    session.end();
}

std::vector<double> frame_times(const std::string& file, const std::string& scratch) {
    auto run = test::run_program({ffmpeg_path(), "-hide_banner", "-i", file, "-map", "0:v", "-vf", "showinfo", "-f",
                                  "null", "-"},
                                 scratch);
    std::vector<double> times;
    std::size_t pos = 0;
    while ((pos = run.err.find("pts_time:", pos)) != std::string::npos) {
        pos += 9;
        times.push_back(std::stod(run.err.substr(pos)));
    }
    return times;
}

void wait_recording_done() { ASSERT_TRUE(test::wait_until([] { return !manual_recording_registered(); }, 120s)); }

TEST_F(ClipSave, ARecordingLongerThanTheRingKeepsEverySegmentOnce) {
    LiveBuffer live(buffer, 5);  // the ring holds 10 s
    ScopedSession session(buffer, clips, small_recording(4));
    test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg_path());
    ASSERT_TRUE(test::wait_until([&] { return list_segments(buffer, "seg").size() >= 2; }, 30s));

    run_action(app.app(), Action::ToggleRecording);
    EXPECT_EQ(app.state().runtime.copy().manual_recording, true);
    std::this_thread::sleep_for(13s);
    run_action(app.app(), Action::ToggleRecording);
    wait_recording_done();
    live.end();

    const auto seen = app.observed();
    ASSERT_EQ(seen.notices.size(), 3u) << ::testing::PrintToString(seen.logs);
    EXPECT_EQ(seen.notices[0], "Gravação iniciada. Aperte F9 de novo para parar e salvar.");
    EXPECT_EQ(seen.notices[1], "Parando a gravação e salvando…");
    const auto files = files_in(game_folder);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(seen.logs);
    EXPECT_TRUE(files[0].ends_with("_gravacao.mp4"));
    // The notice gives the length of the file saved.
    const auto facts = test::media_facts(ffmpeg_path(), platform::path_join(game_folder, files[0]), dir.path());
    ASSERT_TRUE(facts.duration);
    EXPECT_EQ(seen.notices[2], "Gravação salva (" + std::to_string(static_cast<int>(*facts.duration + 0.5)) +
                                   " s): " + files[0]);
    EXPECT_EQ(seen.sounds, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(app.state().runtime.copy().manual_recording);
    EXPECT_FALSE(platform::exists(platform::path_join(buffer, "mirevolt-rec")));

    const auto times = frame_times(platform::path_join(game_folder, files[0]), dir.path());
    ASSERT_GE(times.size(), 25u * 12);  // past the 10 s ring
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double step = times[i] - times[i - 1];
        ASSERT_NEAR(step, 0.04, 0.005) << "frame " << i << " of " << times.size() << " at " << times[i];  // a gap or a repeat breaks the step
    }
}

TEST_F(ClipSave, ARecordingStoppedJustBeforeTheBufferIsStillSaved) {
    LiveBuffer live(buffer, 5);
    ScopedSession session(buffer, clips, small_recording(6));
    test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg_path());
    ASSERT_TRUE(test::wait_until([&] { return list_segments(buffer, "seg").size() >= 2; }, 30s));

    run_action(app.app(), Action::ToggleRecording);
    std::this_thread::sleep_for(4s);
    run_action(app.app(), Action::ToggleRecording);
    std::this_thread::sleep_for(500ms);
    live.end();
    end_session_like_the_capture_loop(session, buffer);
    wait_recording_done();

    const auto seen = app.observed();
    ASSERT_EQ(seen.notices.size(), 3u);
    const auto files = files_in(game_folder);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(seen.logs);
    EXPECT_TRUE(seen.notices[2].starts_with("Gravação salva (")) << seen.notices[2];
    const auto facts = test::media_facts(ffmpeg_path(), platform::path_join(game_folder, files[0]), dir.path());
    ASSERT_TRUE(facts.duration);
    EXPECT_GE(*facts.duration, 4.0);
}

TEST_F(ClipSave, ARecordingWhoseAssemblyOutlastsTheSessionEndKeepsItsFolderAndIsSaved) {
    // An assembly that starts 12 s late, as FFmpeg may on a machine busy with other work.
    const std::string slow = dir.file("slow-ffmpeg");
    test::write_text(slow, "#!/bin/sh\ncase \"$*\" in *_gravacao*) sleep 12;; esac\nexec '" + ffmpeg_path() + "' \"$@\"\n");
    ASSERT_EQ(::chmod(slow.c_str(), 0755), 0);
    LiveBuffer live(buffer, 5);
    ScopedSession session(buffer, clips, small_recording(6));
    test::RecordingApp app(Settings{}, RuntimeState{}, slow);
    ASSERT_TRUE(test::wait_until([&] { return list_segments(buffer, "seg").size() >= 2; }, 30s));

    run_action(app.app(), Action::ToggleRecording);
    std::this_thread::sleep_for(3s);
    live.end();
    end_session_like_the_capture_loop(session, buffer);

    EXPECT_FALSE(manual_recording_registered());  // the end waited for the recording
    EXPECT_FALSE(platform::exists(buffer));
    const auto seen = app.observed();
    const auto files = files_in(game_folder);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(seen.logs);
    ASSERT_EQ(seen.notices.size(), 2u);
    EXPECT_TRUE(seen.notices[1].starts_with("Gravação salva (")) << seen.notices[1];
    const auto facts = test::media_facts(ffmpeg_path(), platform::path_join(game_folder, files[0]), dir.path());
    ASSERT_TRUE(facts.duration);
    EXPECT_GE(*facts.duration, 1.0);
}

using test::SmallDisk;

TEST_F(ClipSave, ARecordingOnADiskThatFillsIsKeptUpToTheFailure) {
    LiveBuffer live(buffer, 5);
    ScopedSession session(buffer, clips, small_recording(6));
    test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg_path());
    ASSERT_TRUE(test::wait_until([&] { return list_segments(buffer, "seg").size() >= 3; }, 30s));
    // Room for about three segments of each kind.
    std::uint64_t pair = 0;
    for (const char* prefix : {"seg", "aud"}) pair += platform::file_size(list_segments(buffer, prefix)[0].path).value_or(0);
    ASSERT_GT(pair, 0u);
    SmallDisk disk(platform::path_join(buffer, "mirevolt-rec"), (pair * 3 + 4095) / 4096 * 4096);
    if (!disk.mounted) GTEST_SKIP() << "no permission to mount a small file system";

    run_action(app.app(), Action::ToggleRecording);
    ASSERT_TRUE(test::wait_until([&] { return !manual_recording_registered(); }, 60s))
        << "the recording went on with a full disk";

    const auto seen = app.observed();
    const auto files = files_in(game_folder);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(seen.notices);
    ASSERT_EQ(seen.notices.size(), 2u);
    EXPECT_TRUE(seen.notices[1].starts_with("Gravação interrompida e salva até a falha (")) << seen.notices[1];
    EXPECT_TRUE(seen.notices[1].ends_with(" s): " + files[0] + ". Erro ao gravar: disco cheio")) << seen.notices[1];
    EXPECT_EQ(seen.sounds, (std::vector<int>{0, 3}));
    EXPECT_EQ(app.state().runtime.copy().last_clip, platform::path_join(game_folder, files[0]));
    EXPECT_FALSE(app.state().runtime.copy().manual_recording);
    const std::string recording = platform::path_join(game_folder, files[0]);
    const auto facts = test::media_facts(ffmpeg_path(), recording, dir.path());
    ASSERT_TRUE(facts.duration);
    EXPECT_GE(*facts.duration, 3.9) << "at least the two whole segments before the failure";
    EXPECT_EQ(facts.video_streams, 1);
    EXPECT_EQ(facts.audio_titles.size(), 1u);
    EXPECT_EQ(test::decode_errors(recording, dir.path()), "");

    // The replay buffer goes on: its clips are still saved.
    app.clear();
    run_action(app.app(), Action::SaveClip);
    wait_saves_done();
    ASSERT_EQ(app.observed().notices.size(), 1u);
    EXPECT_TRUE(app.observed().notices[0].starts_with("Clipe salvo (")) << app.observed().notices[0];
}

// A recording whose clips folder fills is never thrown away: its copy is kept in a folder the notice
// names with the full disk, and a later start assembles it once there is room. With the clips on a
// small disk of their own the copy is whole; with everything on one disk (the default layout) the
// copy itself stops at the full disk and what was copied until then is kept.
TEST_F(ClipSave, ARecordingThatTheClipsDiskCannotTakeIsKeptAndAssembledByALaterStart) {
    struct Case {
        const char* name;
        bool one_disk;
        bool copy_on_its_own_disk = false;  // the kept copy goes to another disk, file by file
    } cases[] = {{"clips on a disk of their own", false},
                 {"one disk for both", true},
                 {"the copy on a disk of its own too", false, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string temp = dir.file("t" + std::to_string(n++));
        const std::string buffer_dir = platform::path_join(temp, "mirevolt-buffer");
        const std::string clips_dir = platform::path_join(temp, "clips");
        const std::string games = platform::path_join(clips_dir, "Dota 2");
        SmallDisk disk(c.one_disk ? temp : clips_dir, c.one_disk ? 64u << 20 : 1u << 20);
        if (!disk.mounted) GTEST_SKIP() << "no permission to mount a small file system";
        ASSERT_TRUE(platform::create_dirs(clips_dir));
        std::optional<SmallDisk> copy_disk;
        if (c.copy_on_its_own_disk) copy_disk.emplace(platform::path_join(buffer_dir, "mirevolt-rec"), 64u << 20);
        test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg_path());
        {
            LiveBuffer live(buffer_dir, 5);
            ScopedSession session(buffer_dir, clips_dir, small_recording(6));
            ASSERT_TRUE(test::wait_until([&] { return list_segments(buffer_dir, "seg").size() >= 3; }, 30s));
            if (c.one_disk) {
                // Room for the ring and about eight more segments of each kind.
                std::uint64_t pair = 0;
                for (const char* prefix : {"seg", "aud"}) pair += platform::file_size(list_segments(buffer_dir, prefix)[0].path).value_or(0);
                const auto space = platform::disk_space(temp);
                ASSERT_TRUE(space);
                const std::uint64_t size = (space->total - space->available + 8 * pair + 4095) / 4096 * 4096;
                ASSERT_EQ(::mount("tmpfs", temp.c_str(), "tmpfs", MS_REMOUNT, ("size=" + std::to_string(size)).c_str()), 0);
            }
            run_action(app.app(), Action::ToggleRecording);
            std::this_thread::sleep_for(8s);
            if (manual_recording_registered() && manual_recording_slot().with([](ManualRecordingSlot& s) { return s.stop != nullptr; })) {
                run_action(app.app(), Action::ToggleRecording);
            }
            ASSERT_TRUE(test::wait_until([&] { return !manual_recording_registered(); }, 60s));
            live.end();
        }

        const auto seen = app.observed();
        ASSERT_FALSE(seen.notices.empty());
        const std::string notice = seen.notices.back();
        const std::string kept_root = kept_recordings_dir(temp);
        const auto kept = files_in(kept_root);
        ASSERT_EQ(kept.size(), 1u) << notice;
        const std::string kept_dir = platform::path_join(kept_root, kept[0]);
        EXPECT_NE(notice.find("disco cheio"), std::string::npos) << notice;
        EXPECT_NE(notice.find(kept_dir), std::string::npos) << notice;
        EXPECT_TRUE(files_in(games).empty());
        const std::uint64_t copied = platform::file_size(platform::path_join(kept_dir, "video.ts")).value_or(0);
        EXPECT_GT(copied, 0u);

        // A start while the disk is still full cannot assemble it: the copy stays whole where it was.
        app.clear();
        assemble_kept_recordings(app.app(), temp, clips_dir, "mp4");
        EXPECT_EQ(platform::file_size(platform::path_join(kept_dir, "video.ts")).value_or(0), copied);
        ASSERT_EQ(app.observed().notices.size(), 1u);
        EXPECT_TRUE(app.observed().notices[0].starts_with("Gravação anterior não montada; continua guardada em " + kept_dir))
            << app.observed().notices[0];
        EXPECT_TRUE(files_in(games).empty());

        // The next start, with room again: the copy becomes a recording, announced, and its folder goes.
        ASSERT_EQ(::mount("tmpfs", (c.one_disk ? temp : clips_dir).c_str(), "tmpfs", MS_REMOUNT, "size=256m"), 0);
        app.clear();
        assemble_kept_recordings(app.app(), temp, clips_dir, "mp4");
        const auto files = files_in(games);
        ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(app.observed().notices);
        EXPECT_TRUE(files[0].ends_with("_gravacao.mp4"));
        const auto facts = test::media_facts(ffmpeg_path(), platform::path_join(games, files[0]), dir.path());
        ASSERT_TRUE(facts.duration);
        EXPECT_GE(*facts.duration, c.one_disk ? 3.9 : 7.0);
        EXPECT_EQ(facts.video_streams, 1);
        EXPECT_EQ(facts.audio_titles.size(), 1u);
        ASSERT_EQ(app.observed().notices.size(), 1u);
        // What the notice says of the sound is read from the file: with one disk for both, the copy may
        // end on a segment of picture whose sound found no room, and the file then lacks sound there.
        const bool incomplete = sound_lacks_under_picture(platform::path_join(games, files[0]));
        for (const StreamSpan& span : stream_spans(platform::path_join(games, files[0]))) {
            std::printf("%s: %s from %.3f to %.3f s\n", c.name, span.type.c_str(), span.start, span.end);
        }
        EXPECT_EQ(app.observed().notices[0], "Gravação recuperada (" + std::to_string(static_cast<int>(*facts.duration + 0.5)) +
                                                 " s" + (incomplete ? ", som incompleto" : "") + "): " + files[0]);
        EXPECT_FALSE(platform::exists(kept_dir));
    }
}

// A recording the clips disk cannot take, whose copy cannot leave the buffer folder either (a file
// stands where the kept recordings go): the session's end removes that folder, so the notice never
// says the recording was kept.
TEST_F(ClipSave, ARecordingThatCanBeNeitherAssembledNorKeptIsNotAnnouncedAsKept) {
    const std::string temp = dir.file("t");
    const std::string buffer_dir = platform::path_join(temp, "mirevolt-buffer");
    const std::string clips_dir = platform::path_join(temp, "clips");
    SmallDisk disk(clips_dir, 1u << 20);
    if (!disk.mounted) GTEST_SKIP() << "no permission to mount a small file system";
    test::write_text(kept_recordings_dir(temp), "a file in the kept recordings' place");
    test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg_path());
    {
        LiveBuffer live(buffer_dir, 5);
        ScopedSession session(buffer_dir, clips_dir, small_recording(6));
        ASSERT_TRUE(test::wait_until([&] { return list_segments(buffer_dir, "seg").size() >= 3; }, 30s));
        run_action(app.app(), Action::ToggleRecording);
        std::this_thread::sleep_for(8s);
        run_action(app.app(), Action::ToggleRecording);
        ASSERT_TRUE(test::wait_until([&] { return !manual_recording_registered(); }, 60s));
        live.end();
    }
    const auto seen = app.observed();
    ASSERT_FALSE(seen.notices.empty());
    const std::string notice = seen.notices.back();
    EXPECT_EQ(notice.find("guardada"), std::string::npos) << notice;
    EXPECT_TRUE(notice.starts_with("Gravação não salva: ")) << notice;
    EXPECT_TRUE(app.logged_containing("gravação não guardada")) << ::testing::PrintToString(seen.logs);
}

// The program killed during a recording (kill -9, a power loss) leaves the copy in the buffer folder,
// its last packet cut off, and the ring with what the copy had not taken yet. The next start keeps the
// copy before anything else, completed from the ring, removes the rest of the buffer folder (a damaged
// segment among it), and assembles the copy's whole frames into a recording that it announces; also
// when the copy's marker was lost (killed before it was written): then in the container of the
// settings, among the clips of no game.
TEST_F(ClipSave, ARecordingCopyLeftByAKilledRunBecomesARecordingAtTheNextStart) {
    const std::string left = dir.file("deixado");
    const std::string left_ring = dir.file("anel-deixado");
    std::vector<std::string> ring_order;
    test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg_path());
    {
        LiveBuffer live(buffer, 5);
        ScopedSession session(buffer, clips, small_recording(6));
        ASSERT_TRUE(test::wait_until([&] { return list_segments(buffer, "seg").size() >= 2; }, 30s));
        run_action(app.app(), Action::ToggleRecording);
        std::this_thread::sleep_for(8s);
        // What the killed run would have left: the ring's segments, oldest first, and the copy as it
        // stands once it holds picture (it leaves the ring's newest segments to the ring), its last
        // write cut short. The ring is taken first: a segment the copy takes meanwhile is in both.
        const std::string rec = platform::path_join(buffer, "mirevolt-rec");
        ASSERT_TRUE(test::wait_until(
            [&] { return platform::file_size(platform::path_join(rec, "video.ts")).value_or(0) > 2000; }, 30s));
        ASSERT_TRUE(platform::create_dirs(left_ring));
        for (const char* prefix : {"seg", "aud"}) {
            for (const SegmentFile& s : list_segments(buffer, prefix)) {
                const std::string name = platform::path_file_name(s.path);
                if (platform::copy_file(s.path, platform::path_join(left_ring, name))) ring_order.push_back(name);
            }
        }
        ASSERT_TRUE(platform::create_dirs(left));
        for (const std::string& name : files_in(rec)) {
            ASSERT_TRUE(platform::copy_file(platform::path_join(rec, name), platform::path_join(left, name)));
        }
        const std::string video = platform::path_join(left, "video.ts");
        ::truncate(video.c_str(), static_cast<off_t>(platform::file_size(video).value_or(0) - 1000));
        run_action(app.app(), Action::ToggleRecording);
        wait_recording_done();
        live.end();
        end_session_like_the_capture_loop(session, buffer);
    }
    ASSERT_TRUE(platform::exists(platform::path_join(left, "gravacao.txt")));
    struct Case {
        const char* name;
        bool marker;
        std::string folder, extension;
    } cases[] = {
        {"with its marker", true, game_folder, "_gravacao.mp4"},
        {"its marker lost", false, platform::path_join(clips, "Outros"), "_gravacao.mkv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)platform::remove_tree(clips);
        const std::string rec = platform::path_join(buffer, "mirevolt-rec");
        ASSERT_TRUE(platform::create_dirs(rec));
        for (const std::string& name : files_in(left)) {
            if (c.marker || name != "gravacao.txt") {
                ASSERT_TRUE(platform::copy_file(platform::path_join(left, name), platform::path_join(rec, name)));
            }
        }
        for (const std::string& name : ring_order) {
            ASSERT_TRUE(platform::copy_file(platform::path_join(left_ring, name), platform::path_join(buffer, name)));
        }
        test::write_text(platform::path_join(buffer, "seg099.ts"), "velho");
        app.clear();

        keep_left_recording(dir.path());
        EXPECT_FALSE(platform::exists(buffer));
        ASSERT_EQ(files_in(kept_recordings_dir(dir.path())).size(), 1u);
        assemble_kept_recordings(app.app(), dir.path(), clips, "mkv");

        const auto files = files_in(c.folder);
        ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(app.observed().logs);
        EXPECT_TRUE(files[0].ends_with(c.extension)) << files[0];
        const std::string recording = platform::path_join(c.folder, files[0]);
        const auto facts = test::media_facts(ffmpeg_path(), recording, dir.path());
        ASSERT_TRUE(facts.duration);
        EXPECT_GE(*facts.duration, 5.0);
        EXPECT_EQ(facts.video_streams, 1);
        EXPECT_EQ(facts.audio_titles.size(), 1u);
        EXPECT_EQ(test::decode_errors(recording, dir.path()), "");
        ASSERT_EQ(app.observed().notices.size(), 1u);
        EXPECT_EQ(app.observed().notices[0],
                  "Gravação recuperada (" + std::to_string(static_cast<int>(*facts.duration + 0.5)) + " s): " + files[0]);
        EXPECT_EQ(app.state().runtime.copy().last_clip, recording);
        EXPECT_TRUE(files_in(kept_recordings_dir(dir.path())).empty());
        EXPECT_FALSE(platform::exists(kept_recordings_dir(dir.path()))) << "an empty folder left after the recovery";
    }
}

// A copy left by a killed run that cannot be moved out of the buffer folder (a file stands where the
// kept recordings go) stays where it is: the buffer folder is not removed with it.
TEST_F(ClipSave, ALeftCopyThatCannotBeKeptIsNotRemovedWithTheBufferFolder) {
    test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg_path());
    const std::string video = platform::path_join(platform::path_join(buffer, "mirevolt-rec"), "video.ts");
    ASSERT_TRUE(platform::create_dirs(platform::path_parent(video)));
    test::write_text(video, std::string(188 * 100, 'G'));
    test::write_text(kept_recordings_dir(dir.path()), "a file in the kept recordings' place");

    keep_left_recording(dir.path());
    EXPECT_EQ(platform::file_size(video), std::optional<std::uint64_t>(188 * 100));
    EXPECT_TRUE(app.logged_containing("não pôde ser guardada; continua em")) << ::testing::PrintToString(app.observed().logs);
}

// Only the program's own copies (their marker beside them) are assembled or removed at start from
// among the kept recordings; a folder of the user's there stays whole, and so does anything of the
// user's inside a copy that had no frames.
TEST_F(ClipSave, AStartRemovesOnlyThisProgramsCopiesFromAmongTheKeptRecordings) {
    test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg_path());
    const std::string root = kept_recordings_dir(dir.path());
    const auto in = [&](const std::string& folder, const std::string& name = "") {
        const std::string f = platform::path_join(root, folder);
        return name.empty() ? f : platform::path_join(f, name);
    };
    struct Case {
        const char* folder;
        std::vector<std::pair<std::string, std::string>> files;  // name, bytes
        std::vector<std::string> stay;                          // names still there afterwards
        bool folder_stays;
    };
    const Case cases[] = {
        {"fotos", {{"a.jpg", std::string(5002, 'J')}}, {"a.jpg"}, true},
        {"videos", {{"video.ts", std::string(188 * 10, 'G')}, {"audio.ts", "som"}}, {"video.ts", "audio.ts"}, true},
        {"vazia", {}, {}, true},
        {"Dota 2_2026-12-14_10-00-00_gravacao", {{"gravacao.txt", "Dota 2\nmp4\n"}}, {}, false},
        {"Dota 2_2026-12-14_10-00-01_gravacao",
         {{"gravacao.txt", "Dota 2\nmp4\n"}, {"video.ts", ""}, {"nota.txt", "minha"}},
         {"nota.txt"},
         true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(platform::create_dirs(in(c.folder)));
        for (const auto& [name, bytes] : c.files) test::write_text(in(c.folder, name), bytes);
    }

    assemble_kept_recordings(app.app(), dir.path(), clips, "mp4");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(platform::exists(in(c.folder)), c.folder_stays);
        for (const auto& [name, bytes] : c.files) {
            const bool stays = std::find(c.stay.begin(), c.stay.end(), name) != c.stay.end();
            EXPECT_EQ(platform::exists(in(c.folder, name)), stays) << name;
            if (stays) {
                EXPECT_TRUE(test::read_text(in(c.folder, name)) == bytes) << name << ": its bytes changed";
            }
        }
    }
    EXPECT_TRUE(app.observed().notices.empty()) << ::testing::PrintToString(app.observed().notices);
    EXPECT_TRUE(files_in(game_folder).empty());
}

// A save whose clip does not fit the clips disk (the estimate passed: the picture is richer than the
// settings' bitrate) says the disk is full, and is not tried again with fewer segments, which would
// only fill the disk again or save a shorter clip than asked.
TEST_F(ClipSave, ASaveThatRunsOutOfRoomSaysSoWithoutRetrying) {
    ASSERT_TRUE(platform::create_dirs(buffer));
    auto made = test::run_program({ffmpeg_path(), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "testsrc2=s=640x360:r=25:d=12,noise=alls=40:allf=t", "-c:v", "libx264", "-preset",
                                   "ultrafast", "-crf", "16", "-g", "50", "-f", "segment", "-segment_time", "2",
                                   "-segment_format", "mpegts", platform::path_join(buffer, "seg%03d.ts")},
                                  dir.path());
    ASSERT_EQ(made.code, 0) << made.err;
    std::uint64_t bytes = 0;
    for (const auto& segment : list_segments(buffer, "seg")) bytes += platform::file_size(segment.path).value_or(0);
    ASSERT_GT(bytes, 8u << 20);
    SmallDisk disk(clips, 4u << 20);
    if (!disk.mounted) GTEST_SKIP() << "no permission to mount a small file system";
    Recording r = small_recording(8);
    r.bitrate_auto = false;
    r.bitrate_kbps = 1000;

    auto& app = save_once(ffmpeg_path(), r);
    const auto seen = app.observed();
    EXPECT_EQ(seen.notices, std::vector<std::string>{"Clipe não salvo: disco cheio na pasta dos clipes"})
        << ::testing::PrintToString(seen.logs);
    EXPECT_FALSE(app.logged_containing("tentando sem o segmento mais antigo"));
    EXPECT_EQ(seen.sounds, std::vector<int>{3});
    EXPECT_TRUE(files_in(game_folder).empty());
}

// The exit waits for a save whose FFmpeg moves on long past the stall limit, by writing its output or only
// by using the processor (as a run starved beside a game spends a minute starting before it writes a
// byte), and gives up on one that has stopped (neither writes nor computes) once the limit has passed;
// that one is ended with the library's runs, writes nothing more (no ".part" made again, no retry) and
// logs the clip it lost. The stand-in's output is its own bytes: the real FFmpeg's start-up on a busy
// machine is no part of what this shows.
TEST_F(ClipSave, TheExitWaitsForASaveWhileItsFFmpegMovesOnAndGivesUpOnAStuckOne) {
    // Long enough for the pauses an FFmpeg run at low priority sees beside seven busy neighbours on two cores.
    constexpr auto kStall = 8s;
    struct Case {
        const char* name;
        std::string stand_in;  // after "$out" is set to the output
        bool waited_for;
        std::chrono::seconds at_least;
    } cases[] = {
        {"writing for three times the limit",
         "i=0; while [ $i -lt 125 ]; do printf x >> \"$out\"; sleep 0.2; i=$((i+1)); done; exit 0", true, 3 * kStall},
        {"computing without a write for twice the limit, then muxing",
         // Bash counts SECONDS by the wall clock's whole seconds: one more, for one that began late in its second.
         "while [ $SECONDS -lt " + std::to_string(2 * kStall.count() + 1) + " ]; do :; done\nexec '" + ffmpeg_path() +
             "' \"$@\"",
         true, 2 * kStall},
        {"stopped after its first bytes",
         "[ -e \"$0.once\" ] || { : > \"$0.once\"; printf x >> \"$out\"; echo $$ > \"$0.pid\"; kill -STOP $$; }\nexec '" + ffmpeg_path() +
             "' \"$@\"",
         false, kStall},
    };
    const Recording r = small_recording(6);
    make_wrapped_buffer(buffer, 20, 7, streams_for(r));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stand_in = dir.file("ffmpeg-stand-in");
        // Only the assembly, which writes the clip's ".part", is the stand-in's; a look at the saved clip
        // goes to the real FFmpeg.
        test::write_text(stand_in, "#!/bin/bash\nfor out; do :; done\ncase \"$out\" in *.part) ;; *) exec '" +
                                       ffmpeg_path() + "' \"$@\";; esac\n" + c.stand_in + "\n");
        ASSERT_EQ(::chmod(stand_in.c_str(), 0755), 0);
        ScopedSession session(buffer, clips, r);
        test::RecordingApp app(Settings{}, RuntimeState{}, stand_in);

        run_action(app.app(), Action::SaveClip);
        const auto asked = std::chrono::steady_clock::now();
        // An exit that waits for a stopped run for good would hold the test: the run goes on after a minute.
        std::atomic<bool> settled{false};
        std::thread watchdog([&] {
            if (test::wait_until([&] { return settled.load(); }, 60s)) return;
            if (const std::string pid = test::read_text(stand_in + ".pid"); !pid.empty()) ::kill(std::stoi(pid), SIGCONT);
        });
        settle_before_exit(app.app(), kStall);
        const auto took = std::chrono::steady_clock::now() - asked;
        settled = true;
        watchdog.join();
        const bool gave_up = app.logged_containing("saindo sem esperar mais: abandonando 1 clipe em andamento");
        EXPECT_EQ(gave_up, !c.waited_for);
        EXPECT_GE(took, c.at_least);
        if (c.waited_for) {
            EXPECT_EQ(saves_in_progress(), 0);
            ASSERT_EQ(app.observed().notices.size(), 1u);
            EXPECT_TRUE(app.observed().notices[0].starts_with("Clipe salvo (")) << app.observed().notices[0];
        } else {
            EXPECT_LT(took, 60s);
            wait_saves_done();
            EXPECT_TRUE(app.logged_containing("Clipe não salvo: o Mirevolt foi encerrado antes de terminar Dota 2_"))
                << ::testing::PrintToString(app.observed().logs);
            EXPECT_FALSE(app.logged_containing("montagem do clipe falhou")) << "tried again after the exit gave up";
            EXPECT_EQ(app.observed().notices, std::vector<std::string>{});
            std::this_thread::sleep_for(1s);  // anything written late would be there by now
            EXPECT_EQ(files_in(game_folder), std::vector<std::string>{}) << "a clip file or its .part came back";
        }
        wait_saves_done();
        for (const std::string& name : files_in(game_folder)) (void)platform::remove_file(platform::path_join(game_folder, name));
    }
}

// Once the exit waits for a save, the person waits for it: its FFmpeg run under way is raised from below
// normal to normal priority, and a run it starts afterwards (a second attempt after a failed one) starts
// at normal.
TEST_F(ClipSave, OnceTheExitWaitsForASaveItsFFmpegRunsAtNormalPriority) {
    const int ours = ::getpriority(PRIO_PROCESS, 0);
    if (ours + 10 > 19 || !test::may_raise_priority(ours)) GTEST_SKIP() << "no room below our priority, or no right to raise";
    const Recording r = small_recording(6);
    make_wrapped_buffer(buffer, 20, 7, streams_for(r));
    // Each assembly leaves its process id in "<stand-in>.pidN" and waits for "<stand-in>.goN"; the first fails.
    const std::string stand_in = dir.file("ffmpeg-stand-in");
    test::write_text(stand_in, "#!/bin/sh\nfor out; do :; done\ncase \"$out\" in *.part) ;; *) exec '" + ffmpeg_path() +
                                   "' \"$@\";; esac\n"
                                   "n=1; [ -e \"$0.pid1\" ] && n=2\n"
                                   "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0.pid$n\"\n"
                                   "while [ ! -e \"$0.go$n\" ]; do sleep 0.1; done\n"
                                   "[ $n = 1 ] && exit 1\nexec '" + ffmpeg_path() + "' \"$@\"\n");
    ASSERT_EQ(::chmod(stand_in.c_str(), 0755), 0);
    const auto run = [&](int n) {
        const std::string pid = test::read_text(stand_in + ".pid" + std::to_string(n));
        return pid.empty() ? 0u : static_cast<std::uint32_t>(std::stoul(pid));
    };
    const auto nice_of = [](std::uint32_t pid) {
        const auto nices = test::thread_nices(pid);
        return nices.empty() ? std::optional<int>() : std::optional<int>(nices.front());
    };
    ScopedSession session(buffer, clips, r);
    test::RecordingApp app(Settings{}, RuntimeState{}, stand_in);

    run_action(app.app(), Action::SaveClip);
    std::thread ending;
    struct Release {
        const std::string& stand_in;
        std::thread& ending;
        ~Release() {
            test::write_text(stand_in + ".go1", "");
            test::write_text(stand_in + ".go2", "");
            if (ending.joinable()) ending.join();
        }
    } release{stand_in, ending};
    ASSERT_TRUE(test::wait_until([&] { return run(1) != 0; }, 60s));
    EXPECT_EQ(nice_of(run(1)), ours + 10) << "background work before the exit";

    ending = std::thread([&] { settle_before_exit(app.app()); });
    EXPECT_TRUE(test::wait_until([&] { return nice_of(run(1)) == ours; }, 20s))
        << "the run under way stayed at nice " << nice_of(run(1)).value_or(99);
    test::write_text(stand_in + ".go1", "");
    ASSERT_TRUE(test::wait_until([&] { return run(2) != 0; }, 60s));
    EXPECT_EQ(nice_of(run(2)), ours) << "the run started after the exit began";
    test::write_text(stand_in + ".go2", "");
    ending.join();

    EXPECT_FALSE(app.logged_containing("saindo sem esperar mais")) << ::testing::PrintToString(app.observed().logs);
    ASSERT_EQ(app.observed().notices.size(), 1u);
    EXPECT_TRUE(app.observed().notices[0].starts_with("Clipe salvo (")) << app.observed().notices[0];
}

// The exit gives up while a save's assembly runs, and the assembly still gets to its end: the clip is
// there, so it is reported as saved, never as lost.
TEST_F(ClipSave, ASaveThatEndsAfterTheExitGaveUpIsReportedAsSaved) {
    const Recording r = small_recording(6);
    make_wrapped_buffer(buffer, 20, 7, streams_for(r));
    const std::string started = dir.file("assembly-started");
    const std::string stand_in = dir.file("ffmpeg-stand-in");
    test::write_text(stand_in, "#!/bin/sh\ncase \"$*\" in *.part*) : > '" + started + "'; sleep 2;; esac\nexec '" +
                                   ffmpeg_path() + "' \"$@\"\n");
    ASSERT_EQ(::chmod(stand_in.c_str(), 0755), 0);
    ScopedSession session(buffer, clips, r);
    test::RecordingApp app(Settings{}, RuntimeState{}, stand_in);

    run_action(app.app(), Action::SaveClip);
    ASSERT_TRUE(test::wait_until([&] { return platform::exists(started); }, 60s));
    app.state().runtime.with([](RuntimeState& rt) { rt.exit_gave_up = true; });
    wait_saves_done();

    const auto files = files_in(game_folder);
    ASSERT_EQ(files.size(), 1u);
    const auto seen = app.observed();
    EXPECT_FALSE(app.logged_containing("Clipe não salvo")) << ::testing::PrintToString(seen.logs);
    EXPECT_TRUE(app.logged_containing("Clipe salvo (")) << ::testing::PrintToString(seen.logs);
    ASSERT_EQ(seen.notices.size(), 1u);
    EXPECT_TRUE(seen.notices[0].starts_with("Clipe salvo (")) << seen.notices[0];
    EXPECT_EQ(app.state().runtime.copy().last_clip, platform::path_join(game_folder, files[0]));
}

TEST_F(ClipSave, AnExplicitExitStopsTheRecordingAndWaitsForItToBeSaved) {
    LiveBuffer live(buffer, 5);
    ScopedSession session(buffer, clips, small_recording(6));
    test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg_path());
    ASSERT_TRUE(test::wait_until([&] { return list_segments(buffer, "seg").size() >= 2; }, 30s));

    run_action(app.app(), Action::ToggleRecording);
    run_action(app.app(), Action::SaveClip);
    std::this_thread::sleep_for(3s);
    settle_before_exit(app.app());

    EXPECT_FALSE(manual_recording_registered());
    EXPECT_EQ(saves_in_progress(), 0);
    const auto files = files_in(game_folder);
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(app.observed().notices);
    EXPECT_TRUE(files[0].ends_with("_gravacao.mp4") || files[1].ends_with("_gravacao.mp4"));
}

}  // namespace
}  // namespace mv
