// The buffer's timeline on game-like content (fresh noise in every frame, so that each 2-second
// segment is a few MB): clips and recordings with sound to their last frame, and the capture going on
// across a killed video or audio FFmpeg. Debian's FFmpeg, the synthetic picture, synthetic sound.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "actions/actions.h"
#include "app.h"
#include "capture/capture_loop.h"
#include "capture/clip_assembly.h"
#include "capture/mpegts.h"
#include "capture/save_clip.h"
#include "capture/session.h"
#include "log.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "posix/noisy_capture.h"
#include "posix/stream_spans.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

using test::StreamSpan;
using test::stream_spans;

// Checks that a clip has one video stream and that each of its audio streams ends with it.
void expect_sound_to_the_end(const std::string& file, std::size_t audio_streams, double* video_length = nullptr) {
    const auto spans = stream_spans(file);
    ASSERT_EQ(spans.size(), 1 + audio_streams) << file;
    ASSERT_EQ(spans[0].type, "video");
    for (std::size_t i = 1; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].type, "audio");
        EXPECT_NEAR(spans[i].end, spans[0].end, 0.1) << "audio stream " << i << " of " << file;
        EXPECT_LT(spans[i].start, spans[0].start + 0.5) << "audio stream " << i << " of " << file;
    }
    if (video_length) *video_length = spans[0].end - spans[0].start;
}

double segment_seconds(const std::string& path) {
    const auto spans = stream_spans(path);
    return spans.empty() ? 0.0 : spans[0].end - spans[0].start;
}

// The process ids of this program's children whose command line names `needle`.
std::vector<int> children_naming(const std::string& needle) {
    std::vector<int> out;
    const auto entries = platform::list_folder("/proc");
    if (!entries) return out;
    const std::string me = std::to_string(::getpid());
    for (const auto& e : *entries) {
        if (e.name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat("/proc/" + e.name + "/stat");
        std::string pid, comm, state, ppid;
        stat >> pid >> comm >> state >> ppid;
        if (ppid != me) continue;
        std::ifstream cmd("/proc/" + e.name + "/cmdline");
        std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        if (line.find(needle) != std::string::npos) out.push_back(std::stoi(e.name));
    }
    return out;
}

std::uint64_t mtime_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull + st.st_mtim.tv_nsec;
}

// The newest segment of a ring, empty or not.
std::string newest_of(const std::string& dir, const std::string& prefix) {
    std::string best;
    std::uint64_t best_time = 0;
    const auto entries = platform::list_folder(dir);
    if (!entries) return best;
    for (const auto& e : *entries) {
        if (!e.name.starts_with(prefix) || !e.name.ends_with(".ts")) continue;
        const std::string path = platform::path_join(dir, e.name);
        if (mtime_of(path) >= best_time) best_time = mtime_of(path), best = path;
    }
    return best;
}

std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A program capturing a noisy synthetic game, with the game and microphone stems, 10-second clips.
class CaptureTimeline : public test::NoisyCapture {
protected:
    void SetUp() override {
        start_program(10, 30);
        capture_synthetic_noise();
    }

    // Waits until the ring holds `seconds` of video, then until a segment has just begun, so that a
    // save right after sees the same segments as the test.
    void wait_for_history(int seconds) {
        ASSERT_TRUE(test::wait_until([&] { return list_segments(buffer_dir(), "seg").size() >= std::size_t(seconds / 2 + 1); },
                                     120s))
            << test::read_text(log_path());
        const std::string current = newest_of(buffer_dir(), "seg");
        ASSERT_TRUE(test::wait_until([&] { return newest_of(buffer_dir(), "seg") != current; }, 60s));
        // A little of the new segment is written, in picture and in sound.
        const std::string fresh = newest_of(buffer_dir(), "seg");
        ASSERT_TRUE(test::wait_until(
            [&] {
                const auto begun = segment_start_time(fresh);
                const auto reached = segment_reached_time(fresh);
                const auto sound = segment_reached_time(newest_of(buffer_dir(), "aud"));
                return begun && reached && sound && *reached > *begun + 0.7 && *sound > *begun + 0.7;
            },
            60s));
    }

    // Saves a clip now; its path, or empty on failure.
    std::string save_now() {
        save_clip_thread(program->app());
        const auto r = program->state().runtime.copy();
        for (const auto& n : program->observed().notices) {
            if (n.starts_with("Clipe não salvo")) ADD_FAILURE() << n;
        }
        return r.last_clip.value_or("");
    }
};

TEST_F(CaptureTimeline, ClipsAndRecordingsHaveSoundToTheirLastFrame) {
    start_buffer(program->app());
    wait_for_history(12);

    // The first segment the save will take, and where the video stood at the press.
    const auto listed = list_segments(buffer_dir(), "seg");
    const std::size_t keep = 10 - 10 / 2 + 1;
    ASSERT_GE(listed.size(), keep);
    const auto first_start = segment_start_time(listed[listed.size() - keep].path);
    ASSERT_TRUE(first_start);
    const auto live_before = segment_reached_time(listed.back().path);
    const auto press = Clock::now();
    const std::string clip = save_now();
    const double save_seconds = std::chrono::duration<double>(Clock::now() - press).count();
    ASSERT_FALSE(clip.empty()) << ::testing::PrintToString(program->observed().logs);
    double length = 0;
    expect_sound_to_the_end(clip, 3, &length);
    EXPECT_GE(length, 9.0);
    // The clip ends where the video stood at the press, less at most what the sound trailed by.
    ASSERT_TRUE(live_before);
    EXPECT_GT(*first_start + length, *live_before - 2.5) << "the clip ends more than 2.5 s before the press";
    EXPECT_LT(*first_start + length, *live_before + save_seconds + 0.5);

    // A manual recording, stopped as the user does: every track ends with its video too.
    run_action(program->app(), Action::ToggleRecording);
    std::this_thread::sleep_for(9s);
    run_action(program->app(), Action::ToggleRecording);
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& n : program->observed().notices) {
                if (n.starts_with("Gravação salva") || n.starts_with("Gravação não salva")) return true;
            }
            return false;
        },
        180s));
    const std::string recording = program->state().runtime.copy().last_clip.value_or("");
    ASSERT_NE(recording.find("_gravacao"), std::string::npos) << ::testing::PrintToString(program->observed().notices);
    expect_sound_to_the_end(recording, 3, &length);
    EXPECT_GE(length, 9.0);
}

// A recording stopped 12 s after its start ends within a frame of the stop press on the session's
// timeline (it may begin up to a segment before the start press), every track with it, and its notice
// gives the length of the file saved.
TEST_F(CaptureTimeline, ARecordingEndsAtTheStopPressAndItsNoticeGivesItsLength) {
    start_buffer(program->app());
    wait_for_history(4);
    run_action(program->app(), Action::ToggleRecording);
    std::this_thread::sleep_for(12s);
    const std::uint64_t origin = capture_session_slot().with(
        [](std::optional<CaptureSession>& s) { return s ? s->timeline_origin : std::uint64_t{0}; });
    ASSERT_GT(origin, 0u);
    const std::uint64_t pressed = platform::system_time_now();
    run_action(program->app(), Action::ToggleRecording);
    const double stop_at = static_cast<double>(pressed - origin) / platform::kTicksPerSecond;
    std::string notice;
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& n : program->observed().notices) {
                if (n.starts_with("Gravação salva") || n.starts_with("Gravação não")) notice = n;
            }
            return !notice.empty();
        },
        180s));
    const std::string recording = program->state().runtime.copy().last_clip.value_or("");
    ASSERT_NE(recording.find("_gravacao"), std::string::npos) << notice;

    // Where the copy began on the session's timeline, as the assembly read it.
    std::optional<double> began, ended;
    for (const auto& line : program->observed().logs) {
        double from = 0, to = 0;
        if (std::sscanf(line.c_str(), "gravação: do segundo %lf ao %lf da sessão", &from, &to) == 2) began = from, ended = to;
    }
    ASSERT_TRUE(began && ended) << ::testing::PrintToString(program->observed().logs);
    double length = 0;
    expect_sound_to_the_end(recording, 3, &length);
    constexpr double kFrame = 1.0 / 30;
    EXPECT_NEAR(*began + length, stop_at, kFrame + 0.02) << "the recording's last frame against the stop press";
    EXPECT_GE(length, 12.0);
    EXPECT_LE(length, 12.0 + 4.0 + kFrame);
    EXPECT_EQ(notice, "Gravação salva (" + std::to_string(static_cast<int>(length + 0.5)) + " s): " +
                          platform::path_file_name(recording));
}

TEST_F(CaptureTimeline, KilledVideoAndAudioRunsComeBackOnTheSameTimeline) {
    start_buffer(program->app());
    wait_for_history(4);
    const std::string dir = buffer_dir();

    // The audio FFmpeg dies alone: it is logged and restarted, and sound reaches the ring again.
    const auto audio_pids = children_naming("aud%03d.ts");
    ASSERT_EQ(audio_pids.size(), 1u);
    const std::uint64_t killed = now_ns();
    ASSERT_EQ(::kill(audio_pids[0], SIGKILL), 0);
    ASSERT_TRUE(test::wait_until([] { return test::log_has("ffmpeg (áudio) terminou ("); }, 10s));
    ASSERT_TRUE(test::wait_until(
        [&] {
            const std::string newest = newest_of(dir, "aud");
            return mtime_of(newest) > killed + 2'000'000'000ull && platform::file_size(newest).value_or(0) > 0;
        },
        60s))
        << "no sound came back after the audio FFmpeg was killed";
    EXPECT_TRUE(test::log_has("ffmpeg (áudio) reiniciado"));
    EXPECT_EQ(children_naming("aud%03d.ts").size(), 1u);

    // The video FFmpeg dies: the next run continues the ring and the timeline with 2-second segments.
    wait_for_history(12);
    const auto video_pids = children_naming("seg%03d.ts");
    ASSERT_EQ(video_pids.size(), 1u);
    const std::string before_kill = newest_of(dir, "seg");
    const auto reached_before = segment_reached_time(before_kill);
    ASSERT_TRUE(reached_before);
    ASSERT_EQ(::kill(video_pids[0], SIGKILL), 0);
    ASSERT_TRUE(test::wait_until([] { return test::log_has("ffmpeg terminou ("); }, 30s));
    // The restarted run has written three whole segments and begun a fourth, however long it took
    // to start on a busy machine.
    ASSERT_TRUE(test::wait_until(
        [&] {
            int fresh = 0;
            for (const auto& s : list_segments(dir, "seg")) {
                const auto start = segment_start_time(s.path);
                fresh += start && *start > *reached_before;
            }
            return fresh >= 4;
        },
        120s))
        << test::read_text(log_path());
    wait_for_history(0);

    // The segments in timeline order (modification times count whole seconds).
    const auto after = list_segments(dir, "seg");
    std::vector<std::pair<double, std::string>> by_time;
    std::string ring;
    for (const auto& s : after) {
        const auto start = segment_start_time(s.path);
        ring += platform::path_file_name(s.path) + "@" + std::to_string(start.value_or(-1)) + " ";
        if (start) by_time.emplace_back(*start, platform::path_file_name(s.path));
    }
    std::sort(by_time.begin(), by_time.end());
    int fresh = 0;
    for (std::size_t i = 0; i < by_time.size(); ++i) {
        if (by_time[i].first <= *reached_before) continue;
        // The run's first segment ends at its first 2-second mark; the newest is still being written.
        if (fresh++ == 0 || i + 1 == by_time.size()) continue;
        EXPECT_GT(segment_seconds(platform::path_join(dir, by_time[i].second)), 1.5)
            << by_time[i].second << " of the restarted run is a tiny segment; ring: " << ring;
    }
    EXPECT_GE(fresh, 2) << "the restarted run wrote no segments";
    // The ring went on after the segment the killed run was writing: on the session timeline, the
    // restarted run's first segment follows the killed run's last one in the ring's numbering.
    const auto first_fresh = std::find_if(by_time.begin(), by_time.end(),
                                          [&](const auto& s) { return s.first > *reached_before; });
    ASSERT_NE(first_fresh, by_time.end()) << "no segment of the restarted run; ring: " << ring;
    ASSERT_NE(first_fresh, by_time.begin()) << "no segment of the killed run; ring: " << ring;
    const auto number_of = [](const std::string& name) { return std::atoi(name.c_str() + 3); };
    const std::string& killed_last = std::prev(first_fresh)->second;
    EXPECT_EQ(number_of(first_fresh->second), (number_of(killed_last) + 1) % 15)
        << first_fresh->second << " after " << killed_last << " (" << before_kill << " reached at "
        << *reached_before << "); ring: " << ring;

    const std::string clip = save_now();
    ASSERT_FALSE(clip.empty()) << ::testing::PrintToString(program->observed().logs);
    double length = 0;
    expect_sound_to_the_end(clip, 3, &length);
    // The asked 10 s less only what was lost between the kill and the new run's first frame.
    EXPECT_GE(length, 9.0);
}

// The silences of at least 20 ms on one audio stream of a clip, as "start+length" texts.
std::vector<std::string> silences_of(const std::string& clip, int audio_stream, const std::string& scratch) {
    const test::RunResult run = test::run_program(
        {kFfmpeg, "-hide_banner", "-nostats", "-i", clip, "-map", "0:a:" + std::to_string(audio_stream), "-af",
         "silencedetect=n=-50dB:d=0.02", "-f", "null", "-"},
        scratch);
    std::vector<std::string> out;
    std::istringstream report(run.err);
    std::string start;
    for (std::string line; std::getline(report, line);) {
        if (const auto at = line.find("silence_start: "); at != std::string::npos) start = line.substr(at + 15);
        if (const auto at = line.find("silence_duration: "); at != std::string::npos)
            out.push_back(start + "+" + line.substr(at + 18));
    }
    if (!start.empty() && out.empty()) out.push_back(start + "+to the end");
    return out;
}

// The audio FFmpeg stops reading for a while (as on a machine that has no time for it): the sound the
// sources delivered meanwhile reaches the track whole, without a silence.
TEST_F(CaptureTimeline, AStoppedAudioFfmpegLeavesNoSilenceOnATrackThatHadSound) {
    start_buffer(program->app());
    // More than a clip of history first: the clip then begins after the audio run's sources opened.
    // The stream of a run starts when its FFmpeg is launched, and a source opened later on a busy
    // machine truly delivered nothing before it opened; those zeros are not what this test looks for.
    wait_for_history(12);
    const auto audio_pids = children_naming("aud%03d.ts");
    ASSERT_EQ(audio_pids.size(), 1u);
    for (const auto stop : {300ms, 1000ms}) {
        ASSERT_EQ(::kill(audio_pids[0], SIGSTOP), 0);
        std::this_thread::sleep_for(stop);
        ASSERT_EQ(::kill(audio_pids[0], SIGCONT), 0);
        std::this_thread::sleep_for(1500ms);
    }
    wait_for_history(0);
    EXPECT_FALSE(test::log_has("ffmpeg (áudio) terminou (")) << "the stopped FFmpeg was taken for dead";

    const std::string clip = save_now();
    ASSERT_FALSE(clip.empty()) << ::testing::PrintToString(program->observed().logs);
    expect_sound_to_the_end(clip, 3);
    EXPECT_EQ(silences_of(clip, 1, env.dir().path()), std::vector<std::string>{}) << "the game's track";
    EXPECT_EQ(silences_of(clip, 0, env.dir().path()), std::vector<std::string>{}) << "the mix";
}

// The audio FFmpeg runs seconds behind the video at the press (as on a machine that has no time for it):
// the save waits for the sound that is on its way, and the clip has sound to its last frame.
TEST_F(CaptureTimeline, ASaveWhileTheAudioFfmpegRunsBehindWaitsForItsSound) {
    start_buffer(program->app());
    wait_for_history(12);
    const auto audio_pids = children_naming("aud%03d.ts");
    ASSERT_EQ(audio_pids.size(), 1u);
    ASSERT_EQ(::kill(audio_pids[0], SIGSTOP), 0);
    // Well past what a clip may lack at its end before its sound counts as gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kMaxSoundShortfall * 1000) + 1500));
    std::string clip;
    std::thread save([&] { clip = save_now(); });
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(::kill(audio_pids[0], SIGCONT), 0);
    save.join();
    ASSERT_FALSE(clip.empty()) << ::testing::PrintToString(program->observed().logs);
    double length = 0;
    expect_sound_to_the_end(clip, 3, &length);
    EXPECT_GE(length, 9.0);
}

}  // namespace
}  // namespace mv
