// A recording's clip is put in place and its copy removed in steps that a kill (SIGKILL, a power
// loss) can cut anywhere: at the recording's own end, and when a start recovers a copy an earlier run
// left. Whatever step the kill stops at, the next start leaves exactly one clip of the recording,
// announced at most once, and nothing of the copy.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/clip_assembly.h"
#include "capture/manual_recording.h"
#include "clips/clips.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

namespace fs = std::filesystem;

// Six seconds of picture and of sound on two tracks (the mix and the game's), cut into the capture's
// 2 s segments.
bool make_ring(const std::string& ffmpeg, const std::string& dir) {
    const std::vector<std::string> segment = {"-t", "6", "-f", "segment", "-segment_time", "2", "-segment_format",
                                              "mpegts", "-reset_timestamps", "0", "-initial_offset", "100"};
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

}  // namespace
}  // namespace mv
