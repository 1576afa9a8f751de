// A recording's clip is put in place and its copy removed in steps that a kill (SIGKILL, a power
// loss) can cut anywhere: at the recording's own end, and when a start recovers a copy an earlier run
// left. Whatever step the kill stops at, the next start leaves exactly one clip of the recording,
// announced at most once, and nothing of the copy.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/clip_assembly.h"
#include "capture/manual_recording.h"
#include "capture/mpegts.h"
#include "capture/recording_store.h"
#include "capture/session.h"
#include "clips/clips.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "posix/small_disk.h"
#include "posix/stream_spans.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// Six seconds (or `seconds`) of picture and of sound on two tracks (the mix and the game's), cut into
// the capture's 2 s segments.
// A later run begins at `offset` seconds of the session timeline with segment `first_number`.
bool make_ring(const std::string& ffmpeg, const std::string& dir, int seconds = 6, int offset = 100, int first_number = 0) {
    const std::vector<std::string> segment = {"-t", std::to_string(seconds), "-f", "segment", "-segment_time", "2", "-segment_format",
                                              "mpegts", "-reset_timestamps", "0", "-initial_offset", std::to_string(offset),
                                              "-segment_start_number", std::to_string(first_number)};
    std::vector<std::string> video = {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "testsrc=s=160x120:r=25", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50",
                                      "-force_key_frames", "expr:gte(t,n_forced*2)"};
    video.insert(video.end(), segment.begin(), segment.end());
    video.push_back(platform::path_join(dir, "seg%03d.ts"));
    std::vector<std::string> audio = {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "sine=f=440:r=48000", "-filter_complex", "[0:a]asplit=2[m][g]", "-map", "[m]",
                                      "-map", "[g]", "-c:a", "aac"};
    audio.insert(audio.end(), segment.begin(), segment.end());
    audio.push_back(platform::path_join(dir, "aud%03d.ts"));
    return test::run_program(video, dir).code == 0 && test::run_program(audio, dir).code == 0;
}

// Twelve seconds of the capture's segments in a folder of their own, and where their picture begins.
std::optional<double> twelve_second_ring(const std::string& ffmpeg, const std::string& ring) {
    if (!platform::create_dirs(ring) || !make_ring(ffmpeg, ring, 12)) return std::nullopt;
    return segment_start_time(platform::path_join(ring, "seg000.ts"));
}

// The capture session as its thread holds it while it runs, its timeline begun at `origin`.
void hold_capture_session(const std::string& buffer, const std::string& clips, std::uint64_t origin) {
    capture_session_slot().with([&](std::optional<CaptureSession>& s) {
        s = CaptureSession{buffer, "Dota 2", Recording{}, clips, std::make_shared<std::atomic<bool>>(false),
                           std::make_shared<ChildSlot>()};
        s->timeline_origin = origin;
    });
}

// Every file under a folder, by its path below it.
std::vector<std::string> files_under(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& e : fs::recursive_directory_iterator(folder, error)) {
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), folder).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> out;
    if (auto entries = platform::list_folder(folder)) {
        for (const auto& e : *entries) out.push_back(e.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Recording game_sound_only() {
    Recording r;
    r.audio_chat = r.audio_mic = r.audio_other = false;
    return r;
}

// Where a run is stopped: the step and, for a removed file, which one; no step runs to the end.
struct KillPoint {
    const char* name;
    std::optional<PlacementStep> step;
    std::string file;
    int announced = 1;  // notices of the recording over the killed run and the next start
};

enum class KilledRun { recording_end, recovery_at_start };

// One start of the program as setup runs the recovery: the left copy kept, the leftovers of the
// clips folder removed, the kept copies assembled.
void start_recovery(App& app, const std::string& temp, const std::string& clips) {
    const std::uint64_t started = platform::system_time_now();
    keep_left_recording(temp);
    (void)remove_leftover_temporary_files(clips, started);
    assemble_kept_recordings(app, temp, clips, "mp4");
}

TEST(RecordingRecovery, AKillAtAnyStepOfPlacingARecordingLeavesOneClipAnnouncedAtMostOnceAndNoCopy) {
    const std::string ffmpeg = test::test_ffmpeg();
    test::TempDir dir;
    const std::string ring = dir.file("ring");
    ASSERT_TRUE(platform::create_dirs(ring));
    ASSERT_TRUE(make_ring(ffmpeg, ring));

    const KillPoint points[] = {
        {"no kill", std::nullopt},
        {"before the clip is in place", PlacementStep::clip_named},
        {"the clip just in place", PlacementStep::clip_placed},
        {"the clip's notice recorded", PlacementStep::clip_recorded},
        {"the copy's sound removed", PlacementStep::copy_file_removed, "audio.ts"},
        {"the copy's picture removed", PlacementStep::copy_file_removed, "video.ts"},
        {"the copy's marker removed", PlacementStep::copy_file_removed, "gravacao.txt"},
        // Removed whole, the copy no longer tells of its clip: its notice is what the kill took.
        {"the copy's last file removed", PlacementStep::copy_file_removed, "destino.txt", 0},
    };
    int n = 0;
    for (const KilledRun run : {KilledRun::recording_end, KilledRun::recovery_at_start}) {
        std::string whole_clip;  // the run's clip, uncut
        for (const KillPoint& point : points) {
            SCOPED_TRACE(std::string(run == KilledRun::recording_end ? "at the recording's end, " : "at a start's recovery, ") +
                         "killed: " + point.name);
            const std::string temp = dir.file("t" + std::to_string(n++));
            const std::string buffer = platform::path_join(temp, "mirevolt-buffer");
            const std::string rec = platform::path_join(buffer, "mirevolt-rec");
            const std::string clips = platform::path_join(temp, "clips");
            const std::string game = platform::path_join(clips, "Dota 2");
            const std::string notices = platform::path_join(temp, "avisos.txt");
            ASSERT_TRUE(platform::create_dirs(rec));
            if (run == KilledRun::recording_end) {
                for (const std::string& name : files_in(ring)) {
                    ASSERT_TRUE(platform::copy_file(platform::path_join(ring, name), platform::path_join(buffer, name)));
                }
            } else {
                // A copy as an earlier run kept it (no record of a clip yet, as older versions keep them).
                const std::string kept = platform::path_join(kept_recordings_dir(temp), "Dota 2_2026-12-14_10-00-00_gravacao");
                ASSERT_TRUE(platform::create_dirs(kept));
                std::string video, audio;
                for (const std::string& name : files_in(ring)) {
                    (name.starts_with("seg") ? video : audio) += test::read_text(platform::path_join(ring, name));
                }
                test::write_text(platform::path_join(kept, "video.ts"), video);
                test::write_text(platform::path_join(kept, "audio.ts"), audio);
                test::write_text(platform::path_join(kept, "gravacao.txt"), "Dota 2\nmp4\nMix\nJogo \u2014 Dota 2\n");
            }

            // The run that is killed, in a process of its own: nothing of it survives but its files.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg);
                feedback().notify = [notices](App&, const std::string& message) {
                    (void)platform::append_file(notices, message + "\n");
                };
                placement_watcher() = [&point](PlacementStep step, std::string_view file) {
                    if (point.step == step && (point.file.empty() || point.file == file)) ::raise(SIGKILL);
                };
                if (run == KilledRun::recording_end) {
                    // The buffer has stopped: the recording takes every segment in its final pass.
                    const auto now = fs::file_time_type::clock::now();
                    for (const std::string& name : files_in(buffer)) {
                        if (name.ends_with(".ts")) fs::last_write_time(platform::path_join(buffer, name), now);
                    }
                    RecordingJob job{&app.app(), buffer, rec, "Dota 2", game_sound_only(), clips,
                                     std::make_shared<std::atomic<bool>>(true),
                                     std::make_shared<std::atomic<std::uint64_t>>(0)};
                    manual_recording_thread(job);
                } else {
                    start_recovery(app.app(), temp, clips);
                }
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (point.step) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the kill point was never reached";
                if (!WIFSIGNALED(status)) continue;
            } else {
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }

            test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg);
            start_recovery(app.app(), temp, clips);

            const auto files = files_in(game);
            EXPECT_EQ(files_under(clips), (std::vector<std::string>{"Dota 2/" + (files.empty() ? "" : files[0])}));
            if (files.size() != 1) continue;
            EXPECT_TRUE(files[0].ends_with("_gravacao.mp4")) << files[0];
            const std::string clip = test::read_text(platform::path_join(game, files[0]));
            if (!point.step) {
                // Made whole by the run that was not cut short.
                const auto facts = test::media_facts(ffmpeg, platform::path_join(game, files[0]), temp);
                ASSERT_TRUE(facts.duration);
                EXPECT_NEAR(*facts.duration, 6.0, 0.15);
                EXPECT_EQ(facts.video_streams, 1);
                EXPECT_EQ(facts.audio_titles, (std::vector<std::string>{"Mix", "Jogo \u2014 Dota 2"}));
                if (!point.step) whole_clip = clip;
            } else {
                // The clip the killed run put in place, or the next start made, as the run makes it uncut.
                EXPECT_TRUE(clip == whole_clip) << "a clip unlike the one the recording makes: " << clip.size() << " bytes";
            }
            EXPECT_FALSE(platform::exists(kept_recordings_dir(temp)));
            EXPECT_FALSE(platform::exists(buffer));

            std::vector<std::string> said;
            std::istringstream killed_run(test::read_text(notices));
            for (std::string line; std::getline(killed_run, line);) said.push_back(line);
            for (const std::string& notice : app.observed().notices) said.push_back(notice);
            EXPECT_EQ(static_cast<int>(said.size()), point.announced) << ::testing::PrintToString(said);
            // Saved by the recording itself only when nothing cut it short; otherwise a start brought it back.
            const std::string told = (run == KilledRun::recording_end && !point.step ? "Gravação salva" : "Gravação recuperada") +
                                     std::string(" (6 s): ") + files[0];
            for (const std::string& notice : said) EXPECT_EQ(notice, told);

            // A further start finds nothing left to do.
            app.clear();
            start_recovery(app.app(), temp, clips);
            EXPECT_EQ(files_under(clips), (std::vector<std::string>{"Dota 2/" + files[0]}));
            EXPECT_TRUE(app.observed().notices.empty()) << ::testing::PrintToString(app.observed().notices);
            EXPECT_FALSE(app.logged_containing("deixada como está")) << ::testing::PrintToString(app.observed().logs);
        }
    }
}


// A start takes the clip a copy's record names for the copy's own only when that clip is in place and
// whole: one removed or damaged since it was placed, or a later clip that took the name of an
// assembly that failed, is never taken for it (the recording would be lost with its copy). The copy
// is assembled anew under a free name, and whatever stands at the old name stays as it is.
TEST(RecordingRecovery, AStartTakesOnlyAWholeClipOfItsRecordForTheCopysOwn) {
    const std::string ffmpeg = test::test_ffmpeg();
    test::TempDir dir;
    const std::string ring = dir.file("ring");
    ASSERT_TRUE(platform::create_dirs(ring));
    ASSERT_TRUE(make_ring(ffmpeg, ring));
    const std::string other = dir.file("other.mp4");
    ASSERT_EQ(test::run_program({ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=3", "-c:v",
                                 "libx264", "-preset", "ultrafast", other},
                                dir.path())
                  .code,
              0);
    // The assembly's FFmpeg fails and tells which clip it was to write.
    const std::string failing = dir.file("failing-ffmpeg"), asked = dir.file("asked.txt");
    test::write_text(failing, "#!/bin/sh\ncase \"$*\" in *_gravacao*) echo \"$*\" > '" + asked + "'; exit 1;; esac\nexec '" +
                                  ffmpeg + "' \"$@\"\n");
    ASSERT_EQ(::chmod(failing.c_str(), 0755), 0);

    enum class Then { clip_removed, clip_damaged, assembly_failed_and_name_taken };
    struct Case {
        const char* name;
        Then then;
    } cases[] = {
        {"the clip removed after it was placed", Then::clip_removed},
        {"the clip damaged after it was placed", Then::clip_damaged},
        {"the assembly failed, and a later clip took its name", Then::assembly_failed_and_name_taken},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string temp = dir.file("p" + std::to_string(n++));
        const std::string buffer = buffer_dir_of(temp);
        const std::string rec = platform::path_join(buffer, "mirevolt-rec");
        const std::string clips = platform::path_join(temp, "clips");
        const std::string game = platform::path_join(clips, "Dota 2");
        ASSERT_TRUE(platform::create_dirs(rec));
        const auto now = fs::file_time_type::clock::now();
        for (const std::string& name : files_in(ring)) {
            ASSERT_TRUE(platform::copy_file(platform::path_join(ring, name), platform::path_join(buffer, name)));
            fs::last_write_time(platform::path_join(buffer, name), now);
        }
        const bool failed = c.then == Then::assembly_failed_and_name_taken;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            test::RecordingApp app(Settings{}, RuntimeState{}, failed ? failing : ffmpeg);
            placement_watcher() = [](PlacementStep step, std::string_view) {
                if (step == PlacementStep::clip_recorded) ::raise(SIGKILL);
            };
            RecordingJob job{&app.app(), buffer, rec, "Dota 2", game_sound_only(), clips,
                             std::make_shared<std::atomic<bool>>(true), std::make_shared<std::atomic<std::uint64_t>>(0)};
            manual_recording_thread(job);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(WIFSIGNALED(status), !failed);
        std::string stands;  // the clip at the old name, as it is before the start
        if (failed) {
            // The name the failed assembly had for its clip, taken by another clip since.
            const std::string args = test::read_text(asked);
            const auto end = args.find("_gravacao.mp4.part");
            ASSERT_NE(end, std::string::npos) << args;
            const auto begin = args.rfind(game + "/", end);
            ASSERT_NE(begin, std::string::npos) << args;
            const std::string clip = args.substr(begin, end - begin) + "_gravacao.mp4";
            ASSERT_TRUE(platform::copy_file(other, clip));
            stands = platform::path_file_name(clip);
        } else {
            const auto placed = files_in(game);
            ASSERT_EQ(placed.size(), 1u);
            const std::string clip = platform::path_join(game, placed[0]);
            if (c.then == Then::clip_removed) {
                ASSERT_TRUE(platform::remove_file(clip));
            } else {
                ASSERT_TRUE(platform::truncate_file(clip, 3000));
                stands = placed[0];
            }
        }
        const std::string stood = stands.empty() ? "" : test::read_text(platform::path_join(game, stands));

        test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg);
        start_recovery(app.app(), temp, clips);

        auto files = files_in(game);
        if (!stands.empty()) {
            const auto at = std::find(files.begin(), files.end(), stands);
            ASSERT_NE(at, files.end()) << "what stood at the old name is gone";
            EXPECT_TRUE(test::read_text(platform::path_join(game, stands)) == stood) << "what stood at the old name changed";
            files.erase(at);
        }
        ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(app.observed().notices);
        const auto facts = test::media_facts(ffmpeg, platform::path_join(game, files[0]), temp);
        ASSERT_TRUE(facts.duration);
        EXPECT_NEAR(*facts.duration, 6.0, 0.15);
        EXPECT_EQ(test::decode_errors(platform::path_join(game, files[0]), temp), "");
        EXPECT_EQ(app.observed().notices, (std::vector<std::string>{"Gravação recuperada (6 s): " + files[0]}));
        EXPECT_FALSE(platform::exists(kept_recordings_dir(temp)));
        EXPECT_FALSE(platform::exists(buffer));
    }
}

// A recording's notice says ", som incompleto" where its picture has no sound under it, whether the
// recording saved itself or a start recovered it after a kill in its assembly: not for a pause of the
// capture (its hole is in picture and sound alike), but for sound lost while the picture went on
// (made up with silence in the copy, which the recovered copy no longer tells by itself).
TEST(RecordingRecovery, ANoticeSaysTheSoundIsIncompleteOnlyWherePictureHasNone) {
    const std::string ffmpeg = test::test_ffmpeg();
    test::TempDir dir;
    struct Case {
        const char* name;
        bool paused;            // the capture stood still 30 s after 6 s
        const char* lost;       // a sound segment gone from the ring before it was copied
        bool incomplete;
    } cases[] = {
        {"sound and picture whole", false, nullptr, false},
        {"a pause: a hole in picture and sound alike", true, nullptr, false},
        {"a sound segment lost under the picture", false, "aud002.ts", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const KilledRun run : {KilledRun::recording_end, KilledRun::recovery_at_start}) {
            SCOPED_TRACE(std::string(c.name) + (run == KilledRun::recording_end ? ", saved by the recording" : ", recovered"));
            const std::string temp = dir.file("s" + std::to_string(n++));
            const std::string buffer = buffer_dir_of(temp);
            const std::string rec = platform::path_join(buffer, "mirevolt-rec");
            const std::string clips = platform::path_join(temp, "clips");
            ASSERT_TRUE(platform::create_dirs(rec));
            if (c.paused) {
                ASSERT_TRUE(make_ring(ffmpeg, buffer, 6, 100, 0));
                ASSERT_TRUE(make_ring(ffmpeg, buffer, 8, 136, 3));
            } else {
                ASSERT_TRUE(make_ring(ffmpeg, buffer, 14));
            }
            if (c.lost) {
                ASSERT_TRUE(platform::remove_file(platform::path_join(buffer, c.lost)));
            }
            // The buffer has stopped: the recording takes every segment in its final pass.
            const auto now = fs::file_time_type::clock::now();
            for (const std::string& name : files_in(buffer)) {
                if (name.ends_with(".ts")) fs::last_write_time(platform::path_join(buffer, name), now);
            }

            // The recording, in a process of its own, killed once its clip is named when a start recovers it.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg);
                if (run == KilledRun::recovery_at_start) {
                    placement_watcher() = [](PlacementStep step, std::string_view) {
                        if (step == PlacementStep::clip_named) ::raise(SIGKILL);
                    };
                }
                RecordingJob job{&app.app(), buffer, rec, "Dota 2", game_sound_only(), clips,
                                 std::make_shared<std::atomic<bool>>(true), std::make_shared<std::atomic<std::uint64_t>>(0)};
                manual_recording_thread(job);
                // The notice, for the parent to read.
                test::write_text(platform::path_join(temp, "aviso.txt"), app.observed().notices.back());
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            std::string notice;
            if (run == KilledRun::recording_end) {
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                notice = test::read_text(platform::path_join(temp, "aviso.txt"));
            } else {
                ASSERT_TRUE(WIFSIGNALED(status)) << "the kill point was never reached";
                test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg);
                start_recovery(app.app(), temp, clips);
                ASSERT_EQ(app.observed().notices.size(), 1u) << ::testing::PrintToString(app.observed().logs);
                notice = app.observed().notices[0];
            }
            const std::string game = platform::path_join(clips, "Dota 2");
            const auto files = files_in(game);
            ASSERT_EQ(files.size(), 1u) << notice;
            const auto facts = test::media_facts(ffmpeg, platform::path_join(game, files[0]), temp);
            ASSERT_TRUE(facts.duration);
            EXPECT_EQ(notice, std::string(run == KilledRun::recording_end ? "Gravação salva (" : "Gravação recuperada (") +
                                  recording_duration_text(static_cast<std::uint32_t>(*facts.duration + 0.5)) +
                                  (c.incomplete ? ", som incompleto" : "") + "): " + files[0]);
        }
    }
}

// Killed before its copy had all of it (the copy lags the capture by the segment being written, and
// more once the stop is pressed), a recording is made up at the next start from what the ring still
// held, before the buffer folder goes: up to the stop when one was pressed, never past it, up to the
// kill otherwise. A copy of an older version (no moments written) or with a damaged record is
// assembled as it was copied, nothing of it lost. Sound that ends a moment before the stop ends the
// picture with it, as a clip's does at its press.
TEST(RecordingRecovery, AStartTakesFromTheRingWhatTheCopyLackedUpToTheStop) {
    const std::string ffmpeg = test::test_ffmpeg();
    test::TempDir dir;
    const std::string ring = dir.file("ring");
    const auto first = twelve_second_ring(ffmpeg, ring);
    ASSERT_TRUE(first);
    // Segment i closed at base + 2 (i + 1) s; the session's timeline began at base.
    const std::uint64_t base = platform::system_time_now() - 120 * platform::kTicksPerSecond;
    const auto file_base = fs::file_time_type::clock::now() - std::chrono::seconds(120);
    const auto at_seconds = [&](double s) { return base + static_cast<std::uint64_t>(s * platform::kTicksPerSecond); };
    // The moment whose picture lies `into` seconds into the ring.
    const auto moment_of = [&](double into) { return at_seconds(*first + into - picture_time_of(base, base)); };

    struct Case {
        const char* name;
        int copied;                  // ring segments in the copy at the kill
        std::optional<double> stop;  // seconds into the ring where the stop was pressed
        double expected;             // seconds the recovered recording holds
        double begins = 0;           // where in the ring it begins
        bool write_cut = false;      // the kill cut the copy's last write short
        bool moments = true;         // the recording's moments were written (not an older version)
        const char* damaged_stop = nullptr;
        double started = 0;  // the recording's start, seconds after base
        int sound_segments = 12;  // the ring's sound segments (its FFmpeg lagged the picture's)
    } cases[] = {
        {"killed while recording", 3, std::nullopt, 12.0},
        {"killed just after the stop", 3, 9.0, 9.0},
        {"killed while the copy took a segment", 4, 9.0, 9.0, 0, true},
        {"killed with the copy past the stop", 5, 9.0, 9.0},
        {"killed before the copy took anything", 0, 9.0, 5.0, 4.0, false, true, nullptr, 7.0},
        {"an older version's copy", 3, 9.0, 6.0, 0, false, false},
        {"a damaged stop record", 3, 9.0, 6.0, 0, false, true, "9x\n"},
        // The sound a second short of the stop, the picture past it: every stream ends where the sound does.
        {"the sound a moment short of the stop", 3, 9.0, 8.0, 0, false, true, nullptr, 0, 4},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string temp = dir.file("r" + std::to_string(n++));
        const std::string buffer = buffer_dir_of(temp);
        const std::string rec = platform::path_join(buffer, "mirevolt-rec");
        const std::string clips = platform::path_join(temp, "clips");
        const std::string early = platform::path_join(temp, "early");
        ASSERT_TRUE(platform::create_dirs(rec));
        ASSERT_TRUE(platform::create_dirs(early));
        for (const std::string& name : files_in(ring)) {
            const int index = std::stoi(name.substr(3, 3));
            const auto closed = file_base + std::chrono::seconds(2 * (index + 1));
            for (const std::string& to : {buffer, early}) {
                if (to == early && index >= c.copied) continue;
            if (name.starts_with("aud") && index >= c.sound_segments) continue;
                const std::string path = platform::path_join(to, name);
                ASSERT_TRUE(platform::copy_file(platform::path_join(ring, name), path));
                fs::last_write_time(path, closed);
            }
        }
        const std::uint64_t started = at_seconds(c.started);

        // The copy as the recording had it at the kill, and its moments.
        test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg);
        write_copy_info(rec, {"Dota 2", "mp4", {"Mix", "Jogo \u2014 Dota 2"}});
        GrowingFile video{platform::path_join(rec, "video.ts")}, audio{platform::path_join(rec, "audio.ts")};
        AppendedSegments appended;
        if (c.copied > 0) {
            ASSERT_TRUE(append_recording_segments(video, audio, early, started, appended, true).ok());
        }
        if (c.write_cut) {
            ASSERT_TRUE(platform::truncate_file(video.path, video.whole - 1000));
            ASSERT_TRUE(platform::truncate_file(audio.path, audio.whole - 100));
        }
        if (c.moments) write_recording_start(rec, started, base);
        if (c.stop) {
            // Pressed during the session, as the action asks the slot for it.
            hold_capture_session(buffer, clips, base);
            ManualRecordingSlot slot;
            slot.stop = std::make_shared<std::atomic<bool>>(false);
            slot.copy_dir = c.moments ? rec : "";
            ASSERT_TRUE(ask_recording_stop(slot, moment_of(*c.stop)));
            capture_session_slot().with([](std::optional<CaptureSession>& s) { s.reset(); });
        }
        if (c.damaged_stop) test::write_text(platform::path_join(rec, "parada.txt"), c.damaged_stop);

        start_recovery(app.app(), temp, clips);

        const std::string game = platform::path_join(clips, "Dota 2");
        const auto files = files_in(game);
        ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(app.observed().logs);
        const std::string clip = platform::path_join(game, files[0]);
        const auto spans = test::stream_spans(clip);
        ASSERT_EQ(spans.size(), 3u);
        EXPECT_NEAR(spans[0].end - spans[0].start, c.expected, 0.1) << "the picture's length";
        for (std::size_t i = 1; i < spans.size(); ++i) {
            EXPECT_NEAR(spans[i].end, spans[0].end, 0.1) << "sound track " << i << " against the picture";
        }
        EXPECT_EQ(test::decode_errors(clip, temp), "");
        // Where it begins: the picture at its first frame is the ring's at `begins`.
        const std::string first_frame = platform::path_join(temp, "first.ppm"), ring_frame = platform::path_join(temp, "ring.ppm");
        ASSERT_EQ(test::run_program({ffmpeg, "-v", "error", "-i", clip, "-frames:v", "1", "-y", first_frame}, temp).code, 0);
        ASSERT_EQ(test::run_program({ffmpeg, "-v", "error", "-i", platform::path_join(ring, "seg00" + std::to_string(static_cast<int>(c.begins / 2)) + ".ts"),
                                     "-frames:v", "1", "-y", ring_frame}, temp).code, 0);
        EXPECT_TRUE(test::read_text(first_frame) == test::read_text(ring_frame)) << "it does not begin where the recording did";
        const auto facts = test::media_facts(ffmpeg, clip, temp);
        ASSERT_TRUE(facts.duration);
        EXPECT_EQ(app.observed().notices,
                  (std::vector<std::string>{"Gravação recuperada (" + std::to_string(static_cast<int>(*facts.duration + 0.5)) +
                                            " s): " + files[0]}));
        if (c.damaged_stop) {
            EXPECT_TRUE(app.logged_containing("registro da gravação ilegível (parada.txt)")) << ::testing::PrintToString(app.observed().logs);
        }
        EXPECT_FALSE(platform::exists(buffer));
        EXPECT_FALSE(platform::exists(kept_recordings_dir(temp)));
    }
}

// A recording stopped while the sound's FFmpeg still writes the segment under the stop, on a buffer
// disk without room for another copy of the ring's last segments: what the copy cannot take is read
// from the ring, and the recording waits for that sound segment to close there as it does for one it
// copies. It ends at the stop with its sound to the end.
TEST(RecordingEnd, SoundThatClosesAfterTheStopIsKeptWhenTheDiskHasNoRoomToCopyIt) {
    const std::string ffmpeg = test::test_ffmpeg();
    test::TempDir dir;
    const std::string ring = dir.file("ring");
    const auto first = twelve_second_ring(ffmpeg, ring);
    ASSERT_TRUE(first);
    std::uint64_t ring_bytes = 0;
    for (const std::string& name : files_in(ring)) {
        ring_bytes += platform::file_size(platform::path_join(ring, name)).value_or(0);
    }
    const std::string temp = dir.file("temp");
    const test::SmallDisk disk(temp, std::to_string(ring_bytes / 4096 * 4096 + 8 * 4096));
    if (!disk.mounted) GTEST_SKIP() << "no permission to mount a small file system";
    const std::string buffer = buffer_dir_of(temp);
    const std::string rec = platform::path_join(buffer, "mirevolt-rec");
    const std::string clips = dir.file("clips");
    ASSERT_TRUE(platform::create_dirs(rec));
    // Every picture segment finished (the next one opened); the sound's last one, 8-10 s, still written.
    const auto now = fs::file_time_type::clock::now();
    int order = 0;
    const auto place = [&](const std::string& name, const std::string& from) {
        const std::string path = platform::path_join(buffer, name);
        if (from.empty()) {
            test::write_text(path, "");
        } else {
            ASSERT_TRUE(platform::copy_file(from, path));
        }
        fs::last_write_time(path, now + std::chrono::milliseconds(10 * order++));
    };
    for (const std::string& name : files_in(ring)) {
        if (name.starts_with("seg") || name < "aud005.ts") place(name, platform::path_join(ring, name));
    }
    place("seg006.ts", "");

    // The session's timeline began two minutes ago; the stop is pressed at the ring's 9 s.
    const std::uint64_t base = platform::system_time_now() - 120 * platform::kTicksPerSecond;
    const auto stop_at = base + static_cast<std::uint64_t>((*first + 9.0 - picture_time_of(base, base)) *
                                                           platform::kTicksPerSecond);
    hold_capture_session(buffer, clips, base);
    // The sound's FFmpeg, behind, closes its segment under the stop 1.5 s after the stop.
    std::thread late_sound([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        test::write_text(platform::path_join(buffer, "aud005.ts"), "");
    });
    test::RecordingApp app(Settings{}, RuntimeState{}, ffmpeg);
    RecordingJob job{&app.app(), buffer, rec, "Dota 2", game_sound_only(), clips,
                     std::make_shared<std::atomic<bool>>(true), std::make_shared<std::atomic<std::uint64_t>>(stop_at)};
    manual_recording_thread(job);
    late_sound.join();
    capture_session_slot().with([](std::optional<CaptureSession>& s) { s.reset(); });

    const std::string game = platform::path_join(clips, "Dota 2");
    const auto files = files_in(game);
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(app.observed().logs);
    const std::string clip = platform::path_join(game, files[0]);
    const auto spans = test::stream_spans(clip);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_NEAR(spans[0].end - spans[0].start, 9.0, 0.1) << "the picture, from the ring's start to the stop";
    for (std::size_t i = 1; i < spans.size(); ++i) {
        EXPECT_NEAR(spans[i].start, spans[0].start, 0.1) << "sound track " << i << " against the picture";
        EXPECT_NEAR(spans[i].end, spans[0].end, 0.1) << "sound track " << i << " against the picture";
    }
    EXPECT_EQ(app.observed().notices, (std::vector<std::string>{"Gravação salva (9 s): " + files[0]}));
}

}  // namespace
}  // namespace mv
