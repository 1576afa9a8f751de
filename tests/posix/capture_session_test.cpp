// The replay-buffer session and its capture loop on Linux, with Debian's FFmpeg where a run is needed.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

#include "actions/actions.h"
#include "actions/feedback.h"
#include "app.h"
#include "capture/capture_loop.h"
#include "capture/clip_assembly.h"
#include "capture/manual_recording.h"
#include "capture/mpegts.h"
#include "capture/segment_hold.h"
#include "capture/session.h"
#include "log.h"
#include "platform/disk.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/game_window.h"
#include "platform/posix/tray_recorder.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "state/state.h"
#include "posix/small_disk.h"
#include "posix/stream_spans.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

int log_count(const std::string& needle) { return count_of(test::read_text(log_path()), needle); }

struct Probe {
    double start = -1, duration = -1;
};

// ffprobe's start time and duration of one segment file.
Probe probe_segment(const std::string& path) {
    platform::ProcessOptions o;
    o.argv = {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=start_time,duration", "-of",
              "default=noprint_wrappers=1", path};
    o.stdout_pipe = true;
    auto p = platform::start_process(o);
    if (!p) return {};
    const std::string out = p->read_stdout_all();
    p->wait_for(30s);
    Probe r;
    for (const char* key : {"start_time=", "duration="}) {
        const auto at = out.find(key);
        if (at == std::string::npos) continue;
        try {
            (std::string(key) == "start_time=" ? r.start : r.duration) = std::stod(out.substr(at + std::strlen(key)));
        } catch (...) {
        }
    }
    return r;
}

std::vector<std::string> files_with_prefix(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%03d.ts", prefix.c_str(), i);
        if (platform::is_file(platform::path_join(dir, name))) out.push_back(name);
    }
    return out;
}

struct Segment {
    std::string name;
    std::int64_t written_ns = 0;  // last modification
};

// The ring's files of one kind by their last write, newest first.
std::vector<Segment> segments_newest_first(const std::string& dir, const std::string& prefix = "seg") {
    std::vector<Segment> out;
    for (const std::string& name : files_with_prefix(dir, prefix)) {
        struct stat st {};
        if (::stat(platform::path_join(dir, name).c_str(), &st) == 0)
            out.push_back({name, std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Segment& a, const Segment& b) { return a.written_ns > b.written_ns; });
    return out;
}

// The ring's files of one kind last written after `after_ns`, newest first.
std::vector<Segment> segments_written_after(const std::string& dir, std::int64_t after_ns,
                                            const std::string& prefix = "seg") {
    std::vector<Segment> newer;
    for (const Segment& s : segments_newest_first(dir, prefix))
        if (s.written_ns > after_ns) newer.push_back(s);
    return newer;
}

using test::SmallDisk;

// Debian's FFmpeg assembles the clips while it lives, as the tests that read a clip's streams want.
struct DebianFfmpeg {
    std::function<std::optional<std::string>()> saved = feedback().find_ffmpeg;
    DebianFfmpeg() { feedback().find_ffmpeg = [] { return std::optional<std::string>("/usr/bin/ffmpeg"); }; }
    ~DebianFfmpeg() { feedback().find_ffmpeg = saved; }
    DebianFfmpeg(const DebianFfmpeg&) = delete;
    DebianFfmpeg& operator=(const DebianFfmpeg&) = delete;
};

// A program with a current game and the buffer on, whose capture hooks the test controls.
class CaptureSessionTest : public ::testing::Test {
protected:
    test::ScopedAppEnv env;
    std::mutex mu;
    const std::size_t notes_before = platform::tray::shown_notifications().size();
    std::vector<std::string> events;
    // For each "state-changed": capture_active then, and whether the session was still held.
    std::vector<std::pair<bool, bool>> shown;
    App app{services()};
    CaptureHooks saved = capture_hooks();

    ShellServices services() {
        ShellServices s;
        s.emit = [this](const std::string& e, const std::string&) {
            const bool active = state().runtime.copy().capture_active;
            const bool held = buffer_running();
            std::lock_guard lock(mu);
            shown.emplace_back(active, held);
            events.push_back(e);
            return Status{};
        };
        return s;
    }

    void SetUp() override {
        Settings settings = default_settings();
        settings.storage.temp_dir = env.dir().file("temp");
        settings.recording.clip_seconds = 2;
        settings.recording.fps = 10;
        settings.recording.resolution = "native";
        RuntimeState runtime = initial_runtime(true, true);
        runtime.current_game = CurrentGame{"Jogo — Teste", "jogo.exe", "/x/jogo.exe", platform::current_pid(), 1};
        app.manage(std::make_shared<AppState>(settings, runtime));

        CaptureHooks& h = capture_hooks();
        // Debian's own FFmpeg, not the copy beside the program, whose processes the main road counts.
        h.find_ffmpeg = [] { return std::optional<std::string>("/usr/bin/ffmpeg"); };
        h.video_host = [] {
            platform::VideoHost host;
            host.source = platform::VideoSourceKind::synthetic;
            host.synthetic_width = 160;
            host.synthetic_height = 90;
            host.display_height = 90;
            return host;
        };
        h.windows_of = [](std::uint32_t) { return std::vector<platform::TopLevelWindow>{}; };
        h.game_exists = [](std::uint32_t) { return true; };
    }

    void TearDown() override {
        stop_buffer();
        EXPECT_TRUE(test::wait_until([] { return !buffer_running(); }, 60s)) << "the session never ended";
        capture_hooks() = saved;
    }

    AppState& state() { return app.state<AppState>(); }
    bool capture_active() { return state().runtime.copy().capture_active; }
    std::string buffer_dir() { return platform::path_join(env.dir().file("temp"), "mirevolt-buffer"); }
    std::shared_ptr<std::atomic<bool>> session_flag() {
        return capture_session_slot().with([](std::optional<CaptureSession>& s) {
            return s ? s->stop : std::shared_ptr<std::atomic<bool>>();
        });
    }
    // The notifications this test caused, as the Linux tray stand-in recorded them.
    std::vector<std::string> notes_copy() {
        std::vector<std::string> out;
        const auto shown = platform::tray::shown_notifications();
        for (std::size_t i = notes_before; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].first, "Mirevolt");
            out.push_back(shown[i].second);
        }
        return out;
    }
    void set_recording(const std::function<void(Recording&)>& change) {
        state().settings.with([&](Settings& s) { change(s.recording); });
    }
};

TEST_F(CaptureSessionTest, StartWaitStopAndTheStatesBetween) {
    const std::string stale = platform::path_join(buffer_dir(), "seg000.ts");
    ASSERT_TRUE(platform::create_dirs(buffer_dir()));
    test::write_text(stale, "old session");

    start_buffer(app);
    EXPECT_TRUE(buffer_running());
    EXPECT_TRUE(capture_session_active());
    EXPECT_FALSE(platform::exists(stale)) << "a new session starts with an emptied folder";
    EXPECT_TRUE(platform::is_dir(buffer_dir()));
    ASSERT_TRUE(test::wait_until([&] { return capture_active(); }));
    const auto first = session_flag();
    {
        const CaptureSession copy = *capture_session_slot().copy();
        EXPECT_EQ(copy.game, "Jogo — Teste");
        EXPECT_EQ(copy.recording.clip_seconds, 2u);
        EXPECT_EQ(copy.clips_dir, state().settings.copy().storage.clips_dir);
    }

    start_buffer(app);
    EXPECT_EQ(session_flag(), first) << "a start while running changes nothing";

    ASSERT_TRUE(test::wait_until([] { return test::log_has("aguardando a janela do jogo aparecer"); }));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(log_count("aguardando a janela do jogo aparecer"), 1) << "once per wait, not once per attempt";
    EXPECT_TRUE(capture_active()) << "already true while waiting for the window";

    stop_buffer();
    stop_buffer();
    EXPECT_TRUE(first->load());
    EXPECT_FALSE(capture_session_active());
    // The session stays held until the loop ends; by the time it is gone capture_active is false.
    bool active_after_release = false;
    ASSERT_TRUE(test::wait_until([&] {
        if (buffer_running()) return false;
        active_after_release = capture_active();
        return true;
    }));
    EXPECT_FALSE(active_after_release);
    EXPECT_FALSE(platform::exists(buffer_dir()));
    EXPECT_TRUE(test::wait_until([] { return test::log_has("replay buffer parado"); }));
    std::lock_guard lock(mu);
    EXPECT_GE(std::count(events.begin(), events.end(), "state-changed"), 2);
    // A start right after the end must never be overwritten by this session's "false": it is shown
    // while the session still holds the slot, so no new session can have started yet.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), std::make_pair(false, true));
}

TEST_F(CaptureSessionTest, NoGameOrBufferOffStopsInsteadOfStarting) {
    const std::vector<std::function<void(RuntimeState&)>> turn_off = {
        [](RuntimeState& r) { r.current_game.reset(); },
        [](RuntimeState& r) { r.buffer_enabled = false; },
    };
    for (const auto& off : turn_off) {
        const RuntimeState before = state().runtime.copy();
        start_buffer(app);
        ASSERT_TRUE(capture_session_active());
        state().runtime.with(off);
        start_buffer(app);
        EXPECT_FALSE(capture_session_active());
        ASSERT_TRUE(test::wait_until([] { return !buffer_running(); }));
        state().runtime.with([&](RuntimeState& r) {
            r.current_game = before.current_game;
            r.buffer_enabled = true;
        });
    }
}

TEST_F(CaptureSessionTest, AFolderThatCannotBeMadeIsNotifiedAndStartsNothing) {
    test::write_text(env.dir().file("temp"), "a file where the folder should be");
    start_buffer(app);
    EXPECT_FALSE(buffer_running());
    EXPECT_FALSE(capture_active());
    const auto seen = notes_copy();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rfind("Não foi possível criar a pasta do buffer: ", 0), 0u) << seen[0];
    EXPECT_GT(seen[0].size(), std::string("Não foi possível criar a pasta do buffer: ").size());
}

TEST_F(CaptureSessionTest, AStartWhileTheOldSessionStopsRunsAtItsEnd) {
    // A slow window search keeps the old session stopping longer than the restart thread waits.
    capture_hooks().windows_of = [](std::uint32_t) {
        std::this_thread::sleep_for(5s);
        return std::vector<platform::TopLevelWindow>{};
    };
    start_buffer(app);
    const auto first = session_flag();
    ASSERT_TRUE(test::wait_until([&] { return capture_active(); }));
    stop_buffer();
    std::atomic<bool> restart_done{false};
    std::thread restart([&] {
        restart_buffer_thread(app);
        restart_done = true;
    });
    ASSERT_TRUE(test::wait_until([&] { return restart_done.load(); }));
    restart.join();
    EXPECT_EQ(session_flag(), first) << "the old session was still stopping when the restart gave up waiting";

    ASSERT_TRUE(test::wait_until([&] { return capture_session_active(); }, 30s)) << "the buffer stayed off";
    EXPECT_NE(session_flag(), first);
    EXPECT_TRUE(test::wait_until([&] { return capture_active(); }));
}

TEST_F(CaptureSessionTest, TheWindowWaitEndsOnlyWhenTheGameProcessIsGone) {
    capture_hooks().game_exists = saved.game_exists;  // the real check
    // The test program itself stands in for a running game that may refuse to name its image.
    start_buffer(app);
    ASSERT_TRUE(test::wait_until([] { return test::log_has("aguardando a janela do jogo aparecer"); }));
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(capture_session_active()) << "a running game keeps the wait going";
    stop_buffer();
    ASSERT_TRUE(test::wait_until([] { return !buffer_running(); }));

    platform::ProcessOptions o;
    o.argv = {test::built_program("mirevolt_test_child"), "exit", "0"};
    auto gone = platform::start_process(o);
    ASSERT_TRUE(gone);
    ASSERT_TRUE(gone->wait_for(30s));
    state().runtime.with([&](RuntimeState& r) { r.current_game->pid = gone->pid(); });
    start_buffer(app);
    EXPECT_TRUE(test::wait_until([] { return !buffer_running(); })) << "the game has gone: the session ends";
    EXPECT_FALSE(capture_active());
    EXPECT_TRUE(notes_copy().empty());
}

// Four failed runs switch the buffer off: a save says the capture failed and how to try again, and
// one press of the buffer's switch does.
TEST_F(CaptureSessionTest, FourShortRunsEndTheSessionAndTheBufferSwitchTriesAgain) {
    // An X display that does not exist: every run fails at once.
    capture_hooks().video_host = [] {
        platform::VideoHost host;
        host.source = platform::VideoSourceKind::x11;
        host.display = ":4242";
        return host;
    };
    capture_hooks().windows_of = [](std::uint32_t) {
        return std::vector<platform::TopLevelWindow>{{77, 640 * 480}};
    };
    std::atomic<int> probes{0};
    capture_hooks().probe = [&](const std::vector<std::string>&) {
        ++probes;
        return true;
    };
    start_buffer(app);
    ASSERT_TRUE(test::wait_until([] { return !buffer_running(); }, 60s));
    EXPECT_FALSE(capture_active());
    EXPECT_EQ(notes_copy(), std::vector<std::string>{
                                "A captura falhou várias vezes. Veja o log em %LOCALAPPDATA%\\Mirevolt\\logs."});
    EXPECT_EQ(log_count("replay buffer iniciado (libx264, Window(77), gpu=true, áudio=true)"), 1);
    EXPECT_EQ(log_count("replay buffer iniciado (libx264, Window(77), gpu=false, áudio=true)"), 3)
        << "the first short run forces the CPU chain for the rest of the session";
    EXPECT_EQ(log_count("ffmpeg terminou (exit code: "), 4);
    EXPECT_FALSE(platform::exists(buffer_dir()));
    const RuntimeState after = state().runtime.copy();
    EXPECT_FALSE(after.buffer_enabled) << "the buffer is shown off, not as starting";
    ASSERT_TRUE(after.current_game) << "the game is still open";

    state().settings.with([](Settings& s) { s.hotkeys.toggle_buffer = "Ctrl+Shift+B"; });
    run_action(app, Action::SaveClip);
    EXPECT_EQ(notes_copy().back(),
              "Clipe não salvo: a captura falhou e o replay buffer foi desligado. Aperte Ctrl+Shift+B (ou use a "
              "bandeja) para tentar de novo.");

    const int before = probes.load();
    run_action(app, Action::ToggleBuffer);
    EXPECT_EQ(notes_copy().back(), "Replay buffer: ativado");
    ASSERT_TRUE(test::wait_until([&] { return probes.load() > before; }, 60s)) << "the failed choice is probed again";
    ASSERT_TRUE(test::wait_until([] { return !buffer_running(); }, 60s));
    EXPECT_EQ(log_count("ffmpeg terminou (exit code: "), 8) << "a whole new session was tried";

    // Switched off by the user, the buffer refuses a save with the usual text.
    run_action(app, Action::ToggleBuffer);
    run_action(app, Action::ToggleBuffer);
    ASSERT_TRUE(test::wait_until([] { return !buffer_running(); }, 60s));
    ASSERT_FALSE(state().runtime.copy().buffer_enabled);
    run_action(app, Action::SaveClip);
    EXPECT_EQ(notes_copy().back(),
              "Clipe não salvo: o replay buffer está desligado. Aperte Ctrl+Shift+B (ou use a bandeja) para ligar.");
}

TEST_F(CaptureSessionTest, RingWrapsTwoSecondSegmentsAndARunRestartsAfterFfmpegDies) {
    capture_hooks().windows_of = [](std::uint32_t) {
        return std::vector<platform::TopLevelWindow>{{4242, 800 * 600}};
    };
    start_buffer(app);
    const std::string dir = buffer_dir();
    const auto wrap = segment_wrap(2);  // 11 files
    const std::string last = platform::path_join(dir, "seg0" + std::to_string(wrap - 1) + ".ts");
    ASSERT_TRUE(test::wait_until([&] { return platform::is_file(last); }, 90s)) << test::read_text(log_path());
    // Once the last file of the ring exists, the next segment goes back to seg000.
    struct stat first_written {};
    ASSERT_EQ(::stat(platform::path_join(dir, "seg000.ts").c_str(), &first_written), 0);
    ASSERT_TRUE(test::wait_until([&] {
        struct stat now {};
        return ::stat(platform::path_join(dir, "seg000.ts").c_str(), &now) == 0 &&
               now.st_mtim.tv_sec > first_written.st_mtim.tv_sec + 3;
    }, 60s));
    EXPECT_EQ(files_with_prefix(dir, "seg").size(), wrap);
    // The sound's FFmpeg may write seconds behind the picture's on a busy machine: its ring fills later.
    EXPECT_TRUE(test::wait_until([&] { return files_with_prefix(dir, "aud").size() >= wrap; }, 60s));
    EXPECT_EQ(files_with_prefix(dir, "aud").size(), wrap) << "the audio ring wraps with the video's count";
    EXPECT_TRUE(test::log_has("replay buffer iniciado (libx264, Window(4242), gpu=true, áudio=true)"));

    // The ring keeps turning while the segments are probed, and a probe on a loaded machine can take longer
    // than a segment: copy seven finished segments before probing them, so none is rewritten under the
    // probe. The newest file is still being written, and the one closed as it was opened can carry the same
    // time stamp, so the two newest are left out.
    const std::vector<Segment> by_age = segments_newest_first(dir);
    ASSERT_GE(by_age.size(), 9u);
    const test::TempDir copies;
    std::vector<std::string> finished;
    for (std::size_t i = 2; i < 9; ++i) {
        const std::string& name = by_age[i].name;
        ASSERT_TRUE(platform::copy_file(platform::path_join(dir, name), copies.file(name)).ok()) << name;
        finished.push_back(name);
    }
    double latest_start = 0;
    for (const std::string& name : finished) {
        const Probe p = probe_segment(copies.file(name));
        EXPECT_NEAR(p.duration, 2.0, 0.3) << name;
        latest_start = std::max(latest_start, p.start);
    }
    EXPECT_GT(latest_start, 10.0) << "segments carry the session timeline, not a clock reset per file";

    // The video FFmpeg dies: the run is reported and a new one starts on the same timeline.
    const auto pid = capture_session_slot().with([](std::optional<CaptureSession>& s) {
        std::lock_guard lock(s->child->mu);
        return s->child->process ? s->child->process->pid() : 0u;
    });
    ASSERT_NE(pid, 0u);
    ASSERT_TRUE(platform::terminate_process(pid, 1));
    ASSERT_TRUE(test::wait_until([] { return test::log_has("ffmpeg terminou ("); }));
    ASSERT_TRUE(test::wait_until([] { return log_count("replay buffer iniciado (") == 2; }));
    const auto killed_at = std::chrono::system_clock::now();
    // A finished segment of the new run: the oldest of three written well after the kill (the newest may
    // hold no packet yet).
    const std::int64_t fresh_after_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>((killed_at + 3s).time_since_epoch()).count();
    std::string fresh;
    ASSERT_TRUE(test::wait_until([&] {
        const std::vector<Segment> newer = segments_written_after(dir, fresh_after_ns);
        if (newer.size() < 3) return false;
        fresh = newer.back().name;
        return platform::copy_file(platform::path_join(dir, fresh), copies.file("fresh.ts")).ok();
    }, 90s));
    EXPECT_GT(probe_segment(copies.file("fresh.ts")).start, latest_start)
        << fresh << ": the new run continues the session timeline";
    EXPECT_TRUE(capture_session_active());

    stop_buffer();
    ASSERT_TRUE(test::wait_until([] { return !buffer_running(); }));
    EXPECT_FALSE(capture_active());
    EXPECT_FALSE(platform::exists(dir));
}

// The buffer folder's disk fills up while the ring turns (another program writes there): the capture says
// so and waits, without counting its failed runs towards giving up, and records again, on the same
// timeline, once space comes back.
TEST_F(CaptureSessionTest, AFullBufferDiskPausesTheCaptureUntilSpaceComesBack) {
    const std::string temp = env.dir().file("temp");
    ASSERT_TRUE(platform::create_dirs(temp));
    const SmallDisk disk(temp, "64m");
    if (!disk.mounted) GTEST_SKIP() << "no permission to mount";
    capture_hooks().windows_of = [](std::uint32_t) {
        return std::vector<platform::TopLevelWindow>{{4242, 800 * 600}};
    };
    start_buffer(app);
    const std::string dir = buffer_dir();
    ASSERT_TRUE(test::wait_until([&] { return files_with_prefix(dir, "seg").size() >= 3; }, 90s));
    const double before = probe_segment(platform::path_join(dir, "seg000.ts")).start;

    // Filled to the last byte: the next write of the ring fails.
    const std::string filler = platform::path_join(temp, "enchimento");
    const auto space = platform::disk_space(temp);
    ASSERT_TRUE(space);
    (void)platform::append_file(filler, std::string(space->available, 'x'));
    (void)platform::append_file(filler, std::string(1 << 20, 'x'));
    const std::string paused = "Pasta do buffer sem espaço em disco: o replay buffer pausou e volta a gravar quando "
                               "houver espaço.";
    ASSERT_TRUE(test::wait_until([&] {
        const auto notes = notes_copy();
        return !buffer_running() || std::find(notes.begin(), notes.end(), paused) != notes.end();
    }, 90s)) << test::read_text(log_path());
    EXPECT_EQ(notes_copy(), std::vector<std::string>{paused});
    ASSERT_TRUE(buffer_running()) << "the session gave up: " << test::read_text(log_path());
    EXPECT_FALSE(capture_active()) << "nothing is captured meanwhile";
    std::this_thread::sleep_for(3s);  // longer than the pause between two runs
    EXPECT_EQ(log_count("ffmpeg terminou ("), 1) << "no run is started while the disk stays full";

    ASSERT_TRUE(platform::remove_file(filler));
    const auto freed = std::chrono::system_clock::now();
    const std::int64_t after_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>((freed + 3s).time_since_epoch()).count();
    std::string fresh;
    ASSERT_TRUE(test::wait_until([&] {
        const std::vector<Segment> newer = segments_written_after(dir, after_ns);
        if (newer.size() < 3) return false;
        fresh = platform::path_join(dir, newer.back().name);
        return true;
    }, 90s)) << "the capture never came back: " << test::read_text(log_path());
    EXPECT_TRUE(capture_active());
    EXPECT_TRUE(test::wait_until([&] { return !segments_written_after(dir, after_ns, "aud").empty(); }, 60s))
        << "the sound came back with the picture";
    EXPECT_EQ(notes_copy().back(), "Espaço de volta na pasta do buffer: replay buffer retomado.");
    EXPECT_EQ(log_count("replay buffer iniciado (libx264, Window(4242), gpu=true, áudio=true)"), 2)
        << "the full disk is no reason to leave the GPU's encoders";
    EXPECT_GT(probe_segment(fresh).start, before + 4) << "the new run continues the session timeline";
    stop_buffer();
    ASSERT_TRUE(test::wait_until([] { return !buffer_running(); }, 60s));
}

// A recording runs when the buffer folder's disk fills, twice. The pause notices say the recording
// pauses and resumes too, and a save pressed during a pause says why it is refused. Across the first
// pause, longer than FFmpeg's 10 s for a jump in timestamps, picture and sound keep the hole alike;
// stopped during the second, the recording holds what came before it and is announced as cut short
// there, with the length of its picture.
TEST_F(CaptureSessionTest, ARecordingAcrossFullDiskPausesKeepsInStepAndEndsAtAPauseItIsStoppedIn) {
    const std::string temp = env.dir().file("temp");
    ASSERT_TRUE(platform::create_dirs(temp));
    const SmallDisk disk(temp, "32m");
    if (!disk.mounted) GTEST_SKIP() << "no permission to mount";
    const DebianFfmpeg ffmpeg;
    capture_hooks().windows_of = [](std::uint32_t) {
        return std::vector<platform::TopLevelWindow>{{4242, 800 * 600}};
    };
    // The `count`-th notice that starts with `prefix`, once it has come.
    const auto wait_for_note = [&](const std::string& prefix, int count = 1) {
        std::string found;
        EXPECT_TRUE(test::wait_until([&] {
            int seen = 0;
            for (const std::string& n : notes_copy()) {
                if (n.starts_with(prefix) && ++seen == count) found = n;
            }
            return !found.empty();
        }, 90s)) << prefix << "\n" << ::testing::PrintToString(notes_copy()) << test::read_text(log_path());
        return found;
    };
    const std::string dir = buffer_dir();
    const std::string copy = platform::path_join(platform::path_join(dir, "mirevolt-rec"), "video.ts");
    const std::string copy_sound = platform::path_join(platform::path_join(dir, "mirevolt-rec"), "audio.ts");
    const std::string filler = platform::path_join(temp, "enchimento");
    // Filled just after the copy has taken a finished segment of picture and of sound that go on past
    // `past` (a time on the session timeline), the sound as far as the picture: the ring's FFmpeg is the
    // one the full disk stops, not the copy. After a pause the first segments to come are the ones the
    // stopped runs left, from before the pause: only past it does the copy hold what followed the hole.
    const auto fill_after_a_copy = [&](double past) {
        const std::uint64_t copied = platform::file_size(copy).value_or(0);
        const std::uint64_t copied_sound = platform::file_size(copy_sound).value_or(0);
        ASSERT_TRUE(test::wait_until([&] {
            if (platform::file_size(copy).value_or(0) <= copied ||
                platform::file_size(copy_sound).value_or(0) <= copied_sound) {
                return false;
            }
            // Where the last packet of sound frames begins: within a second of the picture's last frame.
            const auto picture = segment_reached_time(copy);
            const auto sound = segment_reached_time(copy_sound);
            return picture && sound && *picture > past && *sound > past && *sound >= *picture - 1.0;
        }, 30s)) << past << " " << segment_reached_time(copy).value_or(-1) << " "
                 << segment_reached_time(copy_sound).value_or(-1);
        const auto space = platform::disk_space(temp);
        ASSERT_TRUE(space);
        (void)platform::append_file(filler, std::string(space->available, 'x'));
        (void)platform::append_file(filler, std::string(1 << 20, 'x'));
    };
    const std::string paused = "Pasta do buffer sem espaço em disco: o replay buffer e a gravação pausaram e voltam a "
                               "gravar quando houver espaço.";
    start_buffer(app);
    ASSERT_TRUE(test::wait_until([&] { return files_with_prefix(dir, "seg").size() >= 3; }, 90s));
    run_action(app, Action::ToggleRecording);
    ASSERT_TRUE(test::wait_until([&] { return platform::file_size(copy).value_or(0) > 0; }, 30s));

    fill_after_a_copy(0);
    EXPECT_EQ(wait_for_note("Pasta do buffer sem espaço em disco"), paused);
    run_action(app, Action::SaveClip);
    EXPECT_EQ(wait_for_note("Clipe não salvo"),
              "Clipe não salvo: O replay buffer está pausado por falta de espaço em disco na pasta do buffer.");
    std::this_thread::sleep_for(10s);
    // All the ring holds was written before the pause: its FFmpegs stand still meanwhile.
    double before_resume = 0;
    for (const char* prefix : {"seg", "aud"}) {
        for (const std::string& name : files_with_prefix(dir, prefix)) {
            before_resume = std::max(before_resume, segment_reached_time(platform::path_join(dir, name)).value_or(0));
        }
    }
    ASSERT_GT(before_resume, 0);
    ASSERT_TRUE(platform::remove_file(filler));
    EXPECT_EQ(wait_for_note("Espaço de volta"), "Espaço de volta na pasta do buffer: replay buffer e gravação retomados.");

    fill_after_a_copy(before_resume);
    EXPECT_EQ(wait_for_note("Pasta do buffer sem espaço em disco", 2), paused);
    run_action(app, Action::ToggleRecording);
    const std::string saved = wait_for_note("Gravação interrompida");
    const std::string recording = state().runtime.copy().last_clip.value_or("");
    ASSERT_NE(recording.find("_gravacao"), std::string::npos) << saved;
    EXPECT_TRUE(saved.starts_with("Gravação interrompida e salva até a falha (")) << saved;
    EXPECT_TRUE(saved.ends_with("): " + platform::path_file_name(recording) +
                                ". Pasta do buffer sem espaço em disco: o replay buffer pausou"))
        << saved << "\n" << test::read_text(log_path());
    const auto notes = notes_copy();
    EXPECT_FALSE(std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
        return n.starts_with("Gravação salva");
    })) << ::testing::PrintToString(notes);

    const auto spans = test::stream_spans(recording);
    ASSERT_GE(spans.size(), 2u) << recording;
    ASSERT_EQ(spans[0].type, "video");
    const double picture = spans[0].end - spans[0].start;
    EXPECT_GT(picture, 12.0) << "the first pause is a hole in the picture";
    for (std::size_t i = 1; i < spans.size(); ++i) {
        EXPECT_NEAR(spans[i].end - spans[i].start, picture, 0.5) << "sound track " << i << " against the picture";
    }
    const int announced = std::atoi(saved.c_str() + saved.find('(') + 1);
    EXPECT_NEAR(announced, picture, 1.0) << saved;
}

// A clip asked for once the room has come back after a pause of the capture for a full disk, its span
// across the pause: the pause is left out of picture and sound at the same instant, so the clip is as
// long as asked, picture and sound begin and end together, no track has a hole a player counting
// samples would close up, and the notice names the pause it left out. The pause is over: the save is
// neither refused for it nor told as one of a full disk.
TEST_F(CaptureSessionTest, AClipAcrossAFullDiskPauseLeavesThePauseOutOfPictureAndSoundAlike) {
    const std::string temp = env.dir().file("temp");
    ASSERT_TRUE(platform::create_dirs(temp));
    const SmallDisk disk(temp, "64m");
    if (!disk.mounted) GTEST_SKIP() << "no permission to mount";
    const DebianFfmpeg ffmpeg;
    capture_hooks().windows_of = [](std::uint32_t) {
        return std::vector<platform::TopLevelWindow>{{4242, 800 * 600}};
    };
    set_recording([](Recording& r) { r.clip_seconds = 10; });
    const auto wait_for_note = [&](const std::string& prefix) {
        std::string found;
        EXPECT_TRUE(test::wait_until([&] {
            for (const std::string& n : notes_copy()) {
                if (n.starts_with(prefix)) found = n;
            }
            return !found.empty();
        }, 120s)) << prefix << "\n" << ::testing::PrintToString(notes_copy()) << test::read_text(log_path());
        return found;
    };
    // How far the newest segment of a kind has got on the session timeline.
    const std::string dir = buffer_dir();
    const auto reached = [&](const char* prefix) {
        double furthest = 0;
        for (const std::string& name : files_with_prefix(dir, prefix)) {
            furthest = std::max(furthest, segment_reached_time(platform::path_join(dir, name)).value_or(0));
        }
        return furthest;
    };
    start_buffer(app);
    ASSERT_TRUE(test::wait_until([&] { return reached("seg") > 9.0 && reached("aud") > 9.0; }, 90s));
    const std::string filler = platform::path_join(temp, "enchimento");
    const auto space = platform::disk_space(temp);
    ASSERT_TRUE(space);
    (void)platform::append_file(filler, std::string(space->available, 'x'));
    (void)platform::append_file(filler, std::string(1 << 20, 'x'));
    wait_for_note("Pasta do buffer sem espaço em disco");
    std::this_thread::sleep_for(12s);
    const double before_pause = std::max(reached("seg"), reached("aud"));
    ASSERT_TRUE(platform::remove_file(filler));
    wait_for_note("Espaço de volta na pasta do buffer");
    // Four seconds of picture and sound after the pause, which lasted more than twelve.
    ASSERT_TRUE(test::wait_until([&] { return reached("seg") > before_pause + 16 && reached("aud") > before_pause + 16; },
                                 90s));
    run_action(app, Action::SaveClip);
    const std::string notice = wait_for_note("Clipe");
    const std::string clip = state().runtime.copy().last_clip.value_or("");
    ASSERT_TRUE(notice.starts_with("Clipe salvo (")) << notice << "\n" << test::read_text(log_path());
    EXPECT_EQ(notice.find("espaço"), std::string::npos) << notice;
    EXPECT_EQ(notice.find("disco"), std::string::npos) << notice;
    const auto pause_at = notice.find(", sem a pausa de ");
    ASSERT_NE(pause_at, std::string::npos) << notice;
    EXPECT_GE(std::atoi(notice.c_str() + pause_at + std::strlen(", sem a pausa de ")), 12) << notice;

    const auto spans = test::stream_spans(clip);
    ASSERT_GE(spans.size(), 2u) << clip;
    ASSERT_EQ(spans[0].type, "video");
    EXPECT_NEAR(spans[0].end - spans[0].start, 10.0, 1.0) << "the picture, without the pause";
    for (std::size_t i = 1; i < spans.size(); ++i) {
        EXPECT_NEAR(spans[i].start, spans[0].start, 0.1) << "sound track " << i << " against the picture";
        EXPECT_NEAR(spans[i].end, spans[0].end, 0.1) << "sound track " << i << " against the picture";
    }
    EXPECT_LT(test::largest_sound_gap(clip), kAacFrame) << "sound missing on a track between two frames";
    const int announced = std::atoi(notice.c_str() + std::strlen("Clipe salvo ("));
    EXPECT_NEAR(announced, spans[0].end - spans[0].start, 1.0) << notice;
}

// A recording on a small buffer disk: the ring fills it but for a few segments' room, the recording runs,
// and its file holds everything the ring held up to its end, with sound. With another file taking the
// rest of the room, the capture pauses and the recording is stopped in the pause: it ends where the
// pause began, though the disk has no room for another copy of what the ring holds. With no other file,
// the recording's copy does not take the ring's room: no pause comes and it ends at its stop, also
// when a clip saved meanwhile held segments of the ring.
struct SmallDiskRecording {
    const char* what;
    bool other_file;  // another file takes the room the ring leaves
    bool clip_saved;  // a clip is saved while the recording runs
};

class SmallBufferDiskTest : public CaptureSessionTest {
protected:
    void record(const SmallDiskRecording& c) {
        SCOPED_TRACE(c.what);
        const std::string temp = env.dir().file("temp");
        ASSERT_TRUE(platform::create_dirs(temp));
        const SmallDisk disk(temp, "64m");
        if (!disk.mounted) GTEST_SKIP() << "no permission to mount";
        const DebianFfmpeg ffmpeg;
        capture_hooks().windows_of = [](std::uint32_t) {
            return std::vector<platform::TopLevelWindow>{{4242, 800 * 600}};
        };
        // A clip holds six segments of a ring of fifteen.
        set_recording([](Recording& r) { r.clip_seconds = 10; });
        const std::string dir = buffer_dir();
        start_buffer(app);
        // The ring full: every name written, then a few written anew.
        ASSERT_TRUE(test::wait_until([&] { return files_with_prefix(dir, "seg").size() >= 15; }, 120s));
        std::this_thread::sleep_for(4s);
        std::uint64_t ring_bytes = 0, pairs = 0;
        for (const char* prefix : {"seg", "aud"}) {
            for (const std::string& name : files_with_prefix(dir, prefix)) {
                ring_bytes += platform::file_size(platform::path_join(dir, name)).value_or(0);
                if (prefix == std::string("seg")) ++pairs;
            }
        }
        ASSERT_GT(pairs, 0u);
        const std::uint64_t segment = ring_bytes / pairs;
        // Room for eight segments more beside the ring: the thirty seconds recorded fit on the disk once,
        // but not beside a second copy of what the ring holds.
        const auto space = platform::disk_space(temp);
        ASSERT_TRUE(space);
        const std::uint64_t used = space->total - space->available;
        const std::string size = "size=" + std::to_string((used + 8 * segment) / 4096 * 4096 + 4096);
        ASSERT_EQ(::mount("tmpfs", temp.c_str(), "tmpfs", MS_REMOUNT, size.c_str()), 0) << size;

        const auto notes_starting = [&](const std::string& prefix) {
            std::vector<std::string> found;
            for (const std::string& n : notes_copy()) {
                if (n.starts_with(prefix)) found.push_back(n);
            }
            return found;
        };
        const auto origin = capture_session_slot().with([](std::optional<CaptureSession>& s) {
            return s ? s->timeline_origin : std::uint64_t{0};
        });
        ASSERT_NE(origin, 0u);
        const double started = picture_time_of(platform::system_time_now(), origin);
        run_action(app, Action::ToggleRecording);
        std::this_thread::sleep_for(10s);
        if (c.clip_saved) {
            run_action(app, Action::SaveClip);
            ASSERT_TRUE(test::wait_until([&] { return !notes_starting("Clipe salvo").empty(); }, 60s))
                << ::testing::PrintToString(notes_copy());
            // Let go as soon as the save has read them, not once the ring has come round to their names.
            std::this_thread::sleep_for(2s);
            for (const SegmentFile& s : list_segments(dir, "")) {
                EXPECT_EQ(ring_name_of_held(s.path), std::nullopt) << s.path << " still held after the save";
            }
        }
        // Long enough for the copy to have taken segments out of the ring.
        std::this_thread::sleep_for(20s);
        double until = 0;  // where the recording is to end on the picture's timeline
        if (c.other_file) {
            // Filled but for two segments: the copy finds no room for its next one while the ring still
            // writes on, and waits on as the capture pauses.
            const std::string filler = platform::path_join(temp, "enchimento");
            const auto left = platform::disk_space(temp);
            ASSERT_TRUE(left);
            ASSERT_GT(left->available, 2 * segment);
            (void)platform::append_file(filler, std::string(left->available - 2 * segment, 'x'));
            ASSERT_TRUE(test::wait_until([&] { return !notes_starting("Pasta do buffer sem espaço").empty(); }, 60s));
            std::this_thread::sleep_for(8s);
            EXPECT_EQ(notes_starting("Gravação ").size(), 1u) << "the recording waits with the paused capture: "
                                                              << ::testing::PrintToString(notes_copy());
            // The ring's last picture before the pause, under the ring's names or held ones.
            for (const SegmentFile& s : list_segments(dir, "seg")) {
                until = std::max(until, segment_reached_time(s.path).value_or(0));
            }
        } else {
            until = picture_time_of(platform::system_time_now(), origin);
        }
        run_action(app, Action::ToggleRecording);
        ASSERT_TRUE(test::wait_until([&] { return notes_starting("Gravação ").size() >= 2; }, 90s))
            << ::testing::PrintToString(notes_copy()) << test::read_text(log_path());
        const std::vector<std::string> told = notes_starting("Gravação ");
        ASSERT_EQ(told.size(), 2u) << ::testing::PrintToString(notes_copy());
        const std::string recording = state().runtime.copy().last_clip.value_or("");
        ASSERT_NE(recording.find("_gravacao"), std::string::npos) << told[1];
        if (c.other_file) {
            EXPECT_TRUE(told[1].starts_with("Gravação interrompida e salva até a falha (") &&
                        told[1].ends_with("): " + platform::path_file_name(recording) +
                                          ". Pasta do buffer sem espaço em disco: o replay buffer pausou"))
                << told[1] << "\n" << test::read_text(log_path());
        } else {
            EXPECT_TRUE(told[1].starts_with("Gravação salva (")) << told[1] << "\n" << test::read_text(log_path());
        }
        if (!c.other_file) {
            EXPECT_EQ(notes_starting("Pasta do buffer sem espaço"), std::vector<std::string>{})
                << "the recording's copy took the ring's room\n" << test::read_text(log_path());
        }
        const auto spans = test::stream_spans(recording);
        ASSERT_GE(spans.size(), 2u) << recording;
        ASSERT_EQ(spans[0].type, "video");
        const double picture = spans[0].end - spans[0].start;
        EXPECT_GE(picture, until - started - 2.0) << "the picture ends more than a segment before the "
                                                  << (c.other_file ? "pause" : "stop");
        EXPECT_LE(picture, until - started + 4.0);
        for (std::size_t i = 1; i < spans.size(); ++i) {
            EXPECT_NEAR(spans[i].end - spans[i].start, picture, 0.5)
                << "sound track " << i << " against the picture: sound " << spans[i].start << "–" << spans[i].end
                << " s, picture " << spans[0].start << "–" << spans[0].end << " s\n" << test::read_text(log_path());
        }
        stop_buffer();
        ASSERT_TRUE(test::wait_until([] { return !buffer_running(); }, 60s));
    }
};

TEST_F(SmallBufferDiskTest, StoppedInAPauseAnotherFileCausedItEndsWhereThePauseBegan) {
    record({"another file takes the room", true, false});
}

TEST_F(SmallBufferDiskTest, ItsOwnCopyLeavesTheRingItsRoom) {
    record({"no other file on the disk", false, false});
}

TEST_F(SmallBufferDiskTest, SegmentsHeldForASavedClipAreLetGoOnceItIsSaved) {
    record({"a clip saved during the recording", false, true});
}

// The audio FFmpeg is restarted on its own while the video runs on; only four short runs in a row (a
// start that fails counts as one) switch the audio off for the session.
TEST_F(CaptureSessionTest, TheAudioRunIsRestartedUnlessItKeepsFailingAtOnce) {
    struct Case {
        const char* name;
        int failed_starts;        // the first starts fail outright
        const char* lives_ms;     // then each run lives this long and exits with code 1 ("" runs on)
        int deaths;               // runs that end by themselves
        bool given_up;
    };
    const Case cases[] = {
        {"dies at once four times", 0, "0", 4, true},
        // Just past the 6 s a run must last not to count as short: the program times a run from the start
        // it asked for, before this stand-in's own clock begins, so it never sees one shorter.
        {"dies four times after running a while", 0, "6200", 4, false},
        {"cannot be started twice, then runs", 2, "", 0, false},
        {"cannot be started at all", 1000, "", 0, true},
    };
    const std::string child = test::built_program("mirevolt_test_child");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> starts{0};
        capture_hooks().windows_of = [](std::uint32_t) {
            return std::vector<platform::TopLevelWindow>{{4242, 800 * 600}};
        };
        capture_hooks().start_process = [&](const platform::ProcessOptions& options) -> Result<platform::Process> {
            if (std::find(options.argv.begin(), options.argv.end(), "pipe:0") == options.argv.end())
                return platform::start_process(options);
            const int n = ++starts;
            if (n <= c.failed_starts) return make_error("arquivo não encontrado");
            platform::ProcessOptions fake = options;
            fake.argv = {child, "drain", *c.lives_ms ? c.lives_ms : "600000", "1"};
            return platform::start_process(fake);
        };
        const int lines_before = log_count("ffmpeg (áudio) terminou (exit code: 1)");
        start_buffer(app);
        const int runs = std::min(c.failed_starts, 4) + c.deaths + (c.given_up ? 0 : 1);
        ASSERT_TRUE(test::wait_until([&] { return starts.load() >= runs; }, 120s)) << starts.load();
        if (c.given_up) {
            ASSERT_TRUE(test::wait_until(
                [] { return test::log_has("áudio desligado nesta sessão: o ffmpeg do áudio falhou várias vezes"); }));
            std::this_thread::sleep_for(3s);  // longer than the pause before a restart
        }
        EXPECT_EQ(starts.load(), runs) << "runs of the audio FFmpeg";
        EXPECT_EQ(log_count("ffmpeg (áudio) terminou (exit code: 1)") - lines_before, c.deaths);
        EXPECT_EQ(log_count("replay buffer iniciado ("), 1) << "the video ran on meanwhile";
        EXPECT_TRUE(capture_session_active());
        if (!c.given_up) {
            EXPECT_FALSE(test::log_has("áudio desligado nesta sessão")) << "given up after " << starts.load();
        }
        stop_buffer();
        ASSERT_TRUE(test::wait_until([] { return !buffer_running(); }, 60s));
        test::write_text(log_path(), "");
    }
}

// At the program's end the capture thread may still be held, waiting for a recording to finish: the
// exit does not wait that long, and removes the buffer folder itself.
TEST_F(CaptureSessionTest, TheExitRemovesTheBufferFolderWhileARecordingHoldsTheCaptureThread) {
    capture_hooks().windows_of = [](std::uint32_t) {
        return std::vector<platform::TopLevelWindow>{{4242, 800 * 600}};
    };
    start_buffer(app);
    const std::string dir = buffer_dir();
    ASSERT_TRUE(test::wait_until([&] { return !files_with_prefix(dir, "seg").empty(); }, 90s))
        << test::read_text(log_path());
    struct HeldRecording {
        HeldRecording() {
            manual_recording_slot().with([](ManualRecordingSlot& slot) {
                slot.stop = std::make_shared<std::atomic<bool>>(false);
                slot.thread_running = true;
            });
        }
        ~HeldRecording() {
            manual_recording_slot().with([](ManualRecordingSlot& slot) { slot = ManualRecordingSlot{}; });
        }
    } recording;

    end_buffer_at_exit();
    EXPECT_FALSE(platform::exists(dir)) << "the buffer folder outlived the program's end";
}

// A segment a save took out of the ring is let go as soon as the save has read it: back under its ring
// name while that is still its moment, gone once the ring has written the name anew.
TEST_F(CaptureSessionTest, ASegmentReleasedByASaveIsLetGoAtOnce) {
    capture_hooks().windows_of = [](std::uint32_t) {
        return std::vector<platform::TopLevelWindow>{{4242, 800 * 600}};
    };
    // Runs that write nothing: the test writes the ring's names itself.
    const std::string child = test::built_program("mirevolt_test_child");
    capture_hooks().start_process = [&](const platform::ProcessOptions& options) {
        platform::ProcessOptions idle = options;
        idle.argv = {child, "sleep", "600000", "0"};
        return platform::start_process(idle);
    };
    start_buffer(app);
    ASSERT_TRUE(test::wait_until([] { return test::log_has("replay buffer iniciado ("); }, 60s));
    const std::string ring_name = platform::path_join(buffer_dir(), "seg007.ts");
    test::write_text(ring_name, "the moment saved");
    std::string held;
    {
        SegmentHold save;
        held = save.take({ring_name}).front();
    }
    ASSERT_NE(held, ring_name);
    EXPECT_FALSE(platform::exists(held)) << "the released segment stayed";
    EXPECT_EQ(test::read_text(ring_name), "the moment saved") << "its moment is the ring's again";
    {
        SegmentHold save;
        held = save.take({ring_name}).front();
        test::write_text(ring_name, "the ring came round");
    }
    EXPECT_FALSE(platform::exists(held)) << "the released segment stayed";
    EXPECT_EQ(test::read_text(ring_name), "the ring came round");
}

TEST(GameWindowStandIn, VisibleUnownedWindowsOfTheProcessInTableOrder) {
    if (platform::get_env("DISPLAY").state == platform::EnvState::present) GTEST_SKIP() << "X11 lists the windows";
    platform::set_stand_in_windows({
        {10, 1, true, false, 800, 600},
        {11, 2, true, false, 1920, 1080},
        {10, 3, false, false, 1920, 1080},
        {10, 4, true, true, 1920, 1080},
        {10, 5, true, false, 320, 240},
    });
    const auto found = platform::visible_windows_of(10);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].handle, 1u);
    EXPECT_EQ(found[0].area, 480000);
    EXPECT_EQ(found[1].handle, 5u);
    platform::set_stand_in_windows({});
}

}  // namespace
}  // namespace mv
