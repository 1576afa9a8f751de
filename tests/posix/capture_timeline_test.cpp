// The buffer's timeline on game-like content (fresh noise in every frame, so that each 2-second
// segment is a few MB): clips and recordings with sound to their last frame, and the capture going on
// across a killed video or audio FFmpeg. Debian's FFmpeg, the synthetic picture, synthetic sound.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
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
#include "capture/audio_capture.h"
#include "log.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "posix/busy_loops.h"
#include "posix/noisy_capture.h"
#include "posix/stream_spans.h"
#include "posix/x11_test_support.h"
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

// A program like CaptureTimeline's capturing, in place of the synthetic picture, a stand-in game window
// under Xvfb that paints the wall clock into every frame: a file's frames say when they were shown,
// read against the presses on that same clock, not on the program's own.
class PaintedClock : public CaptureTimeline {
protected:
    void SetUp() override {
        CaptureTimeline::SetUp();
        if (!x.ok()) GTEST_SKIP() << "no Xvfb";
        // A picture of noise this large keeps the encoder busy, as a game's does.
        window = test::open_clock_window(test::built_program("mirevolt_test_window"), 640, 480, 50);
        ASSERT_TRUE(window) << "the clock window did not open";
        const std::uint64_t id = window->id;
        capture_hooks().video_host = [] { return platform::video_host(); };
        capture_hooks().windows_of = [id](std::uint32_t) {
            return std::vector<platform::TopLevelWindow>{{id, 640 * 480}};
        };
    }

    void TearDown() override {
        CaptureTimeline::TearDown();
        if (window) window->process.kill();
    }

    // The notices that start with `prefix`, once `count` of them have come.
    std::vector<std::string> notices_starting(const std::string& prefix, std::size_t count) {
        std::vector<std::string> found;
        EXPECT_TRUE(test::wait_until(
            [&] {
                found.clear();
                for (const auto& n : program->observed().notices) {
                    if (n.starts_with(prefix)) found.push_back(n);
                }
                return found.size() >= count;
            },
            180s))
            << ::testing::PrintToString(program->observed().notices);
        return found;
    }

    // The file a "... (N s): name" notice names in the game's folder, and N.
    std::pair<std::string, int> named_in(const std::string& notice) {
        const auto colon = notice.find("): ");
        const auto open = notice.find('(');
        if (colon == std::string::npos || open == std::string::npos) return {};
        const std::string name = notice.substr(colon + 3);
        return {platform::path_join(platform::path_join(env.dir().file("clips"), "Ruído"), name),
                std::atoi(notice.c_str() + open + 1)};
    }

    test::ScopedXvfb x{800, 600};
    std::optional<test::TestWindow> window;
};

// A recording stopped 12 s after its start ends at the stop press by the clock the game painted,
// every track with it, and its notice gives the length of the file saved.
TEST_F(PaintedClock, ARecordingEndsAtItsStopPressAndItsNoticeGivesItsLength) {
    start_buffer(program->app());
    wait_for_history(4);
    run_action(program->app(), Action::ToggleRecording);
    std::this_thread::sleep_for(12s);
    const std::int64_t pressed = test::realtime_ms_now();
    run_action(program->app(), Action::ToggleRecording);
    // The start's notice, then the outcome's.
    const auto notices = notices_starting("Gravação", 2);
    ASSERT_EQ(notices.size(), 2u);
    const std::string recording = program->state().runtime.copy().last_clip.value_or("");
    ASSERT_NE(recording.find("_gravacao"), std::string::npos) << notices[1];

    const auto clocks = test::painted_clocks(recording);
    ASSERT_GT(clocks.size(), 100u) << "the painted clock does not read in " << recording;
    std::printf("the recording's last frame was painted %lld ms before the stop press\n",
                static_cast<long long>(pressed - clocks.back()));
    EXPECT_LE(std::llabs(pressed - clocks.back()), 100) << "the recording's last frame against the stop press";
    double length = 0;
    expect_sound_to_the_end(recording, 3, &length);
    EXPECT_GE(length, 12.0);
    // The notice gives the file's length as FFmpeg reports it (its streams' own ends may round apart).
    const auto facts = test::media_facts(kFfmpeg, recording, env.dir().path());
    ASSERT_TRUE(facts.duration) << recording;
    EXPECT_EQ(notices[1], "Gravação salva (" + std::to_string(static_cast<int>(*facts.duration + 0.5)) + " s): " +
                              platform::path_file_name(recording));
}

// The recording's thread is kept from the stop for 1.5 s after the press (as by a copy that a busy
// machine slows down; here it waits for the session's lock, which it takes between two copies): the
// recording still ends at the press, not where the picture had got when the thread saw the stop.
TEST_F(PaintedClock, ARecordingSlowToSeeItsStopEndsAtThePress) {
    start_buffer(program->app());
    wait_for_history(4);
    run_action(program->app(), Action::ToggleRecording);
    std::this_thread::sleep_for(6s);
    std::atomic<bool> held{false};
    std::thread holder([&] {
        capture_session_slot().with([&](std::optional<CaptureSession>&) {
            held = true;
            std::this_thread::sleep_for(2500ms);
        });
    });
    while (!held) std::this_thread::sleep_for(1ms);
    // Longer than the thread's wait between two copies: it is now held before its next one.
    std::this_thread::sleep_for(1s);
    const std::int64_t pressed = test::realtime_ms_now();
    run_action(program->app(), Action::ToggleRecording);
    holder.join();
    const auto notices = notices_starting("Gravação", 2);
    ASSERT_EQ(notices.size(), 2u);
    const std::string recording = program->state().runtime.copy().last_clip.value_or("");
    ASSERT_NE(recording.find("_gravacao"), std::string::npos) << notices[1];
    const auto clocks = test::painted_clocks(recording);
    ASSERT_GT(clocks.size(), 100u) << "the painted clock does not read in " << recording;
    std::printf("the recording's last frame was painted %lld ms before the stop press\n",
                static_cast<long long>(pressed - clocks.back()));
    EXPECT_LE(std::llabs(pressed - clocks.back()), 100) << "the recording's last frame against the stop press";
}

// Early in a session, with one loop keeping the processor busy, the save hotkey pressed twice 0.7 s
// apart: each clip ends at its own press by the clock the game painted, not where the picture had got
// when its save began (the moment between the two is in the second), and each notice gives the length
// of its file, shorter than the clip asked for.
TEST_F(PaintedClock, TwoSavesMomentsApartEachEndAtTheirOwnPress) {
    const test::BusyLoops busy;
    ASSERT_TRUE(busy.ok());
    start_buffer(program->app());
    wait_for_history(4);
    std::int64_t pressed[2];
    pressed[0] = test::realtime_ms_now();
    ASSERT_TRUE(run_action(program->app(), Action::SaveClip));
    std::this_thread::sleep_for(700ms);
    pressed[1] = test::realtime_ms_now();
    ASSERT_TRUE(run_action(program->app(), Action::SaveClip));
    const auto notices = notices_starting("Clipe", 2);
    ASSERT_EQ(notices.size(), 2u);

    std::vector<std::string> files;
    for (const std::string& notice : notices) {
        ASSERT_TRUE(notice.starts_with("Clipe salvo (")) << notice;
        const auto [file, seconds] = named_in(notice);
        const auto facts = test::media_facts(kFfmpeg, file, env.dir().path());
        ASSERT_TRUE(facts.duration) << file;
        EXPECT_EQ(seconds, static_cast<int>(*facts.duration + 0.5)) << notice << " for a file of " << *facts.duration << " s";
        files.push_back(file);
    }
    // Which clip belongs to which press: the one that ends later.
    std::vector<std::int64_t> last;
    for (const std::string& file : files) {
        const auto clocks = test::painted_clocks(file);
        ASSERT_GT(clocks.size(), 30u) << "the painted clock does not read in " << file;
        last.push_back(clocks.back());
    }
    if (last[0] > last[1]) std::swap(last[0], last[1]), std::swap(files[0], files[1]);
    for (int i = 0; i < 2; ++i) {
        std::printf("clip %d: its last frame was painted %lld ms before its press\n", i + 1,
                    static_cast<long long>(pressed[i] - last[i]));
        // Cut at its press, a clip's last frame is the last one grabbed before it: a frame or two away.
        EXPECT_LE(std::llabs(pressed[i] - last[i]), 100) << "clip " << i + 1 << " against its press";
    }
    EXPECT_NE(test::read_text(files[0]), test::read_text(files[1])) << "two presses gave the same clip";
}

// The save's FFmpeg held still for 30 s right after it starts, as a machine that has no time for a
// process of below-normal priority holds it, while the ring goes round more than once: the clip still
// holds the moment pressed for, by the clock the game painted, running forward from its first frame
// to its last, and the ring goes on meanwhile for a second save.
TEST_F(PaintedClock, ASaveHeldStillLongerThanTheRingStillSavesThePressedMoment) {
    start_buffer(program->app());
    wait_for_history(12);
    const std::int64_t pressed = test::realtime_ms_now();
    const auto press = Clock::now();
    ASSERT_TRUE(run_action(program->app(), Action::SaveClip));
    // The assembly's FFmpeg is the one run that writes the clip's ".part".
    std::vector<int> assembly;
    ASSERT_TRUE(test::wait_until([&] { return !(assembly = children_naming(".mp4.part")).empty(); }, 60s))
        << ::testing::PrintToString(program->observed().notices);
    ASSERT_EQ(::kill(assembly[0], SIGSTOP), 0);
    std::this_thread::sleep_until(press + 30s);
    ASSERT_EQ(::kill(assembly[0], SIGCONT), 0);

    const auto notices = notices_starting("Clipe", 1);
    ASSERT_EQ(notices.size(), 1u);
    ASSERT_TRUE(notices[0].starts_with("Clipe salvo (")) << notices[0];
    const std::string file = named_in(notices[0]).first;
    const auto clocks = test::painted_clocks(file);
    ASSERT_GT(clocks.size(), 100u) << "the painted clock does not read in " << file;
    std::printf("the held save's clip was painted from %lld ms to %lld ms after the press\n",
                static_cast<long long>(clocks.front() - pressed), static_cast<long long>(clocks.back() - pressed));
    EXPECT_LE(std::llabs(pressed - clocks.back()), 300) << "the clip's last frame against the press";
    EXPECT_TRUE(std::is_sorted(clocks.begin(), clocks.end())) << "the clip mixes moments";
    EXPECT_GE(clocks.back() - clocks.front(), 8000) << "the clip lost most of its moment";
    double length = 0;
    expect_sound_to_the_end(file, 3, &length);

    // The ring went round meanwhile: a save now holds the moment of its own press.
    const std::int64_t second = test::realtime_ms_now();
    ASSERT_TRUE(run_action(program->app(), Action::SaveClip));
    const auto both = notices_starting("Clipe", 2);
    ASSERT_EQ(both.size(), 2u);
    ASSERT_TRUE(both[1].starts_with("Clipe salvo (")) << both[1];
    const auto later = test::painted_clocks(named_in(both[1]).first);
    ASSERT_GT(later.size(), 100u);
    EXPECT_LE(std::llabs(second - later.back()), 300) << "the second clip's last frame against its press";
    EXPECT_TRUE(std::is_sorted(later.begin(), later.end())) << "the second clip mixes moments";
}

// The video FFmpeg held still for two seconds around a press, as a busy machine or a driver's hiccup
// holds it, while the sound goes on: the ring holds the clip up to where the picture stood still, and
// that hole at the press is no moment lost. The clip spans what was asked, up to the press: its picture
// ends where the capture stood still, by the clock the game painted, its sound goes on to the press on
// the same timeline, and its notice says the picture stood still.
TEST_F(PaintedClock, AStallOfTheCaptureAtThePressIsKeptAsAHoleInTheClip) {
    start_buffer(program->app());
    wait_for_history(12);
    const auto video = children_naming("seg%03d.ts");
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(::kill(video[0], SIGSTOP), 0);
    const std::int64_t stopped = test::realtime_ms_now();
    std::this_thread::sleep_for(1200ms);
    const std::int64_t pressed = test::realtime_ms_now();
    const bool asked = run_action(program->app(), Action::SaveClip).ok();
    std::this_thread::sleep_for(800ms);
    ASSERT_EQ(::kill(video[0], SIGCONT), 0);
    ASSERT_TRUE(asked);

    const auto notices = notices_starting("Clipe", 1);
    ASSERT_EQ(notices.size(), 1u);
    ASSERT_TRUE(notices[0].starts_with("Clipe salvo (")) << notices[0];
    EXPECT_NE(notices[0].find(" s, imagem parada nos últimos 1 s): "), std::string::npos) << notices[0];
    const auto [file, announced] = named_in(notices[0]);
    const auto clocks = test::painted_clocks(file);
    ASSERT_GT(clocks.size(), 100u) << "the painted clock does not read in " << file;
    std::printf("the clip was painted from %lld ms to %lld ms before the press, the capture held still %lld ms before it\n",
                static_cast<long long>(pressed - clocks.front()), static_cast<long long>(pressed - clocks.back()),
                static_cast<long long>(pressed - stopped));
    EXPECT_TRUE(std::is_sorted(clocks.begin(), clocks.end())) << "the clip mixes moments";
    // Its picture ends where the capture stood still, and it begins the ten seconds asked before the press
    // (from the start of a segment).
    EXPECT_LE(clocks.back(), stopped + 50) << "a frame after the stall";
    EXPECT_GE(clocks.back(), stopped - 700) << "the picture ends well before the stall";
    EXPECT_GE(pressed - clocks.front(), 10000 - 100);
    EXPECT_LE(pressed - clocks.front(), 12000 + 100);
    // The sound goes on to the press, on the picture's timeline.
    const auto spans = stream_spans(file);
    ASSERT_EQ(spans.size(), 4u) << file;
    const double picture = spans[0].end - spans[0].start;
    EXPECT_NEAR(picture, (clocks.back() - clocks.front()) / 1000.0, 0.1);
    for (std::size_t i = 1; i < spans.size(); ++i) {
        EXPECT_NEAR(spans[i].start, spans[0].start, 0.1) << "sound track " << i;
        EXPECT_NEAR(spans[i].end - spans[0].start, (pressed - clocks.front()) / 1000.0, 0.3) << "sound track " << i;
    }
    EXPECT_NEAR(announced, spans[1].end - spans[0].start, 1.0) << notices[0];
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
    // Past what a clip may lack at its end before its sound counts as gone (the sound trails by the
    // FFmpeg's own delay besides), and short of what the pipe holds before the run is given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kMaxSoundShortfall * 1000) + 500));
    std::string clip;
    std::thread save([&] { clip = save_now(); });
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(::kill(audio_pids[0], SIGCONT), 0);
    save.join();
    ASSERT_FALSE(clip.empty()) << ::testing::PrintToString(program->observed().logs);
    double length = 0;
    expect_sound_to_the_end(clip, 3, &length);
    EXPECT_GE(length, 9.0);
}

// The audio FFmpeg held still far longer than its pipe holds sound (as a machine that gives it no time
// for seconds holds it): the sound is not kept waiting ever further behind the clock; a fresh run takes it
// up where the clock stands, while the old one is still held, and a clip and a recording across the
// stretch say that part of them has no sound.
TEST_F(CaptureTimeline, AnAudioFfmpegHeldStillTooLongIsStartedAgainAtTheClock) {
    start_buffer(program->app());
    wait_for_history(4);
    run_action(program->app(), Action::ToggleRecording);
    const std::uint64_t origin = capture_session_slot().with(
        [](std::optional<CaptureSession>& s) { return s ? s->timeline_origin : std::uint64_t{0}; });
    ASSERT_NE(origin, 0u);
    // How far the newest sound of the ring trails the clock, on the timeline the segments stamp.
    const auto sound_trail = [&] {
        std::vector<std::string> paths;
        for (const auto& s : list_segments(buffer_dir(), "aud")) paths.push_back(s.path);
        const auto reached = segments_reached_time(paths);
        return picture_time_of(platform::system_time_now(), origin) - reached.value_or(0.0);
    };
    const auto audio_pids = children_naming("aud%03d.ts");
    ASSERT_EQ(audio_pids.size(), 1u);
    ASSERT_EQ(::kill(audio_pids[0], SIGSTOP), 0);
    // Once the sound has waited past what the pipe and its writer hold, the run is given up and a fresh
    // one started; the limit leaves a busy machine time to start it.
    double trail = 0;
    const bool caught_up = test::wait_until(
        [&] {
            trail = sound_trail();
            return test::log_has("ffmpeg (áudio) reiniciado") && trail < 2.0;
        },
        kMaxSoundWait + 60s);
    (void)::kill(audio_pids[0], SIGCONT);  // ended by then, unless the sound waited for it
    ASSERT_TRUE(caught_up) << "the newest sound trails the clock by " << trail << " s";
    EXPECT_TRUE(test::log_has("ffmpeg (áudio) reiniciado"));
    EXPECT_EQ(children_naming("aud%03d.ts").size(), 1u);

    // A clip ending now holds the stretch the held run lost: still saved, with sound to its last frame
    // (silence where none was captured), and its notice says the sound is incomplete.
    const std::string clip = save_now();
    ASSERT_FALSE(clip.empty()) << ::testing::PrintToString(program->observed().logs);
    expect_sound_to_the_end(clip, 3);
    const auto notices = program->observed().notices;
    const auto saved = std::find_if(notices.rbegin(), notices.rend(), [](const std::string& n) {
        return n.starts_with("Clipe salvo (");
    });
    ASSERT_NE(saved, notices.rend()) << ::testing::PrintToString(notices);
    EXPECT_NE(saved->find(" s, som incompleto): "), std::string::npos) << *saved;

    run_action(program->app(), Action::ToggleRecording);
    std::string recorded;
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& n : program->observed().notices) {
                if (n.starts_with("Gravação salva") || n.starts_with("Gravação não salva")) recorded = n;
            }
            return !recorded.empty();
        },
        180s));
    EXPECT_TRUE(recorded.starts_with("Gravação salva (")) << recorded;
    EXPECT_NE(recorded.find(" s, som incompleto): "), std::string::npos) << recorded;
}

}  // namespace
}  // namespace mv
