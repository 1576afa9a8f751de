// The whole program on the Linux host while it or its game ends with work under way: the game gone right
// after a save, the terminal closed (SIGHUP) right after a save, new work asked for while the exit waits
// (refused, and the page still answers), and a second SIGTERM during that wait. The game is a test window
// on a private X server.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "capture/mpegts.h"
#include "log.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "posix/x11_test_support.h"
#include "settings/settings_file.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;
using test::log_has;
using test::wait_until;

struct Answer {
    int status = 0;  // 0: no answer
    std::string body;
};

// A private Xvfb the test ends; ended with the test process at the latest.
struct Xvfb {
    pid_t pid = -1;
    std::string display;

    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                    "640x480x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
        ::close(fds[0]);
        if (!display.empty()) display = ":" + display;
    }
    ~Xvfb() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// The program, a copy of it with an FFmpeg of its own beside it, capturing the game "Counter-Strike 2"
// (a test window named cs2.exe) into 6-second clips. `ffmpeg_script` goes before the real FFmpeg in
// the FFmpeg beside the program ("$*" holds the arguments); empty: Debian's FFmpeg itself.
class CapturingProgram {
public:
    explicit CapturingProgram(const std::string& ffmpeg_script = "") {
        std::filesystem::copy_file(test::built_program("mirevolt"), program_);
        if (ffmpeg_script.empty()) {
            std::filesystem::copy_file("/usr/bin/ffmpeg", files_.file("ffmpeg"));
        } else {
            test::write_text(files_.file("ffmpeg"), "#!/bin/sh\n" + ffmpeg_script + "\nexec /usr/bin/ffmpeg \"$@\"\n");
            ::chmod(files_.file("ffmpeg").c_str(), 0755);
        }
        std::filesystem::copy_file(test::built_program("mirevolt_test_window"), files_.file("cs2.exe"));
    }
    ~CapturingProgram() {
        if (app_ && !app_->wait_for(0ms)) app_->kill();
        if (game_) game_->process.kill();
    }

    // Started, capturing, with enough finished segments of both kinds for a clip; with `painted_clock`
    // the game's window paints the wall clock into every frame.
    ::testing::AssertionResult start(bool painted_clock = false) {
        if (x_.display.empty()) return ::testing::AssertionFailure() << "Xvfb did not start";
        const std::string settings =
            R"({"recording":{"clip_seconds":6,"fps":15,"resolution":"720p","quality":"low",)"
            R"("audio_game":true,"audio_mic":false,"audio_chat":false,"audio_other":false},)"
            R"("storage":{"clips_dir":")" + clips() + R"(","temp_dir":")" + env_.dir().file("temp") +
            R"("},"general":{"sounds":false}})";
        if (!platform::create_dirs(platform::path_parent(settings_path()))) return ::testing::AssertionFailure();
        test::write_text(settings_path(), settings);
        if (auto started = start_again(); !started) return started;
        test::ScopedEnv display("DISPLAY", x_.display);
        game_ = painted_clock ? test::open_clock_window(files_.file("cs2.exe"), 400, 300, 30, false, true)
                              : test::open_test_window(files_.file("cs2.exe"), 400, 300, "Counter-Strike 2", true);
        if (!game_) return ::testing::AssertionFailure() << "the game's window did not open";
        const auto finished = [&](const char* prefix) {
            std::size_t n = 0;
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(buffer(), ec)) {
                const std::string name = e.path().filename().string();
                n += name.starts_with(prefix) && name.ends_with(".ts") && e.file_size(ec) > 0;
            }
            return n;
        };
        if (!wait_until([&] { return finished("seg") >= 5 && finished("aud") >= 5; }, 120s)) {
            return ::testing::AssertionFailure() << "no segments\n" << test::read_text(log_path());
        }
        return ::testing::AssertionSuccess();
    }

    // The program started (again) with the same settings, its page answering.
    ::testing::AssertionResult start_again() {
        const std::size_t logged = test::read_text(log_path()).size();
        platform::ProcessOptions options;
        options.argv = {program_, "--minimized"};
        options.stderr_file = env_.dir().file("app.err");
        options.env = {{"DISPLAY", x_.display}};
        auto started = platform::start_process(options);
        if (!started) return ::testing::AssertionFailure() << started.error();
        app_ = std::move(*started);
        if (!read_address(logged)) return ::testing::AssertionFailure() << "no page address\n" << test::read_text(log_path());
        return ::testing::AssertionSuccess();
    }

    Answer invoke(const std::string& name, const std::string& args) const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60s);
        auto res = client.Post("/invoke/" + name, {{"X-Mirevolt-Token", token_}}, args, "application/json");
        return res ? Answer{res->status, res->body} : Answer{};
    }
    void signal(int sig) const { ::kill(static_cast<pid_t>(app_->pid()), sig); }
    std::optional<int> wait_for_end(std::chrono::seconds limit) { return app_->wait_for(limit); }
    void end_game() { game_->process.kill(); }

    std::string clips() const { return env_.dir().file("clips"); }
    std::string game_folder() const { return platform::path_join(clips(), "Counter-Strike 2"); }
    std::string buffer() const { return platform::path_join(env_.dir().file("temp"), "mirevolt-buffer"); }
    std::vector<std::string> files_ending(const std::string& folder, std::string_view end) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            if (e.path().filename().string().ends_with(end)) out.push_back(e.path().filename().string());
        }
        return out;
    }

private:
    // The address this run of the program logged, after the first `logged` bytes of the log.
    bool read_address(std::size_t logged) {
        return wait_until([&] {
            std::smatch m;
            std::string log = test::read_text(log_path());
            log.erase(0, std::min(logged, log.size()));
            if (!std::regex_search(log, m, std::regex(R"(\] interface em http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))")))
                return false;
            port_ = std::stoi(m[1]);
            token_ = m[2];
            return true;
        });
    }

    test::ScopedAppEnv env_;
    test::TempDir files_;
    std::string program_ = files_.file("mirevolt");
    Xvfb x_;
    std::optional<platform::Process> app_;
    std::optional<test::TestWindow> game_;
    int port_ = 0;
    std::string token_;
};

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The game ends a moment after the save hotkey: its session ends while the save reads the segments, and
// the clip is still kept whole, decoding without error, with the clip's length.
TEST(MainRoadOnLinux, AGameThatEndsJustAfterASaveLeavesItsClipWhole) {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/ffmpeg"}) {
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " missing";
    }
    for (const auto delay : {50ms, 300ms, 1000ms}) {
        SCOPED_TRACE("game ended " + std::to_string(delay.count()) + " ms after the save");
        CapturingProgram program;
        ASSERT_TRUE(program.start());
        ASSERT_EQ(program.invoke("trigger_action", R"({"action":"save_clip"})").status, 200);
        std::this_thread::sleep_for(delay);
        program.end_game();
        ASSERT_TRUE(wait_until([] { return log_has("] replay buffer parado\n"); }, 90s)) << test::read_text(log_path());
        const std::string log = test::read_text(log_path());
        const auto clips = program.files_ending(program.game_folder(), ".mp4");
        ASSERT_EQ(clips.size(), 1u) << log;
        const std::string clip = platform::path_join(program.game_folder(), clips[0]);
        const auto facts = test::media_facts("/usr/bin/ffmpeg", clip, program.clips());
        ASSERT_TRUE(facts.duration);
        EXPECT_NE(log.find("] notifica\xc3\xa7\xc3\xa3o: Clipe salvo (" +
                           std::to_string(static_cast<int>(*facts.duration + 0.5)) + " s): " + clips[0]),
                  std::string::npos)
            << "a file of " << *facts.duration << " s; " << log;
        EXPECT_GE(*facts.duration, 5.0);
        EXPECT_EQ(facts.video_streams, 1);
        const auto decoded =
            test::run_program({"/usr/bin/ffmpeg", "-hide_banner", "-v", "error", "-i", clip, "-f", "null", "-"}, program.clips());
        EXPECT_EQ(decoded.code, 0);
        EXPECT_EQ(decoded.err, "");
        EXPECT_EQ(program.files_ending(program.game_folder(), ".part"), std::vector<std::string>{});
        EXPECT_FALSE(platform::exists(program.buffer()));
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait_for_end(60s), 0);
    }
}

// The terminal closed 0.2 s after a save: the program ends as at SIGTERM, the clip is kept, and neither
// a ".part" nor the buffer folder stays.
TEST(ProgramEndOnLinux, TheTerminalClosedRightAfterASaveKeepsTheClip) {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/ffmpeg"}) {
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " missing";
    }
    CapturingProgram program;
    ASSERT_TRUE(program.start());
    ASSERT_EQ(program.invoke("trigger_action", R"({"action":"save_clip"})").status, 200);
    std::this_thread::sleep_for(200ms);
    program.signal(SIGHUP);
    const auto code = program.wait_for_end(90s);
    ASSERT_TRUE(code.has_value()) << "still running 90 s after SIGHUP";
    EXPECT_EQ(*code, 0);
    const std::string log = test::read_text(log_path());
    EXPECT_NE(log.find("] Mirevolt encerrado\n"), std::string::npos) << log;
    const auto clips = program.files_ending(program.game_folder(), ".mp4");
    ASSERT_EQ(clips.size(), 1u) << log;
    const auto facts =
        test::media_facts("/usr/bin/ffmpeg", platform::path_join(program.game_folder(), clips[0]), program.clips());
    ASSERT_TRUE(facts.duration);
    EXPECT_NE(log.find("] notifica\xc3\xa7\xc3\xa3o: Clipe salvo (" +
                       std::to_string(static_cast<int>(*facts.duration + 0.5)) + " s): " + clips[0]),
              std::string::npos)
        << "a file of " << *facts.duration << " s; " << log;
    EXPECT_EQ(program.files_ending(program.game_folder(), ".part"), std::vector<std::string>{});
    EXPECT_FALSE(platform::exists(program.buffer()));
}

// While the exit waits for a recording to be saved: a save queued behind a slow command, a recording
// toggled and a trim are refused with their texts and logged, never answered as done; the page host keeps
// answering and says that the program is finishing; the recording is still saved.
TEST(ProgramEndOnLinux, WhileTheExitWaitsNewWorkIsRefusedAndThePageStillAnswers) {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/ffmpeg"}) {
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " missing";
    }
    // The clip information of "lento.mp4" takes 2 s; the recording's assembly 4 s, so that the wait lasts.
    CapturingProgram program(R"(case "$*" in *lento.mp4*) sleep 2;; *_gravacao.mp4.part*) sleep 4;; esac)");
    const std::string slow = platform::path_join(program.game_folder(), "lento.mp4");
    ASSERT_TRUE(platform::create_dirs(program.game_folder()));
    ASSERT_EQ(std::system(("/usr/bin/ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=10 -t 2 -c:v libx264 "
                           "-preset ultrafast '" + slow + "'").c_str()),
              0);
    ASSERT_TRUE(program.start());
    ASSERT_EQ(program.invoke("trigger_action", R"({"action":"toggle_recording"})").status, 200);
    ASSERT_TRUE(wait_until([&] { return platform::is_file(platform::path_join(program.buffer(), "mirevolt-rec/video.ts")); },
                           60s));

    program.signal(SIGTERM);
    ASSERT_TRUE(wait_until([] { return log_has("] saindo: salvando a grava\xc3\xa7\xc3\xa3o em andamento\n"); }, 30s));
    // The save goes to the command thread behind the slow clip information.
    auto info = std::async(std::launch::async, [&] { return program.invoke("clip_info", R"({"path":")" + slow + R"("})"); });
    std::this_thread::sleep_for(300ms);
    auto save = std::async(std::launch::async, [&] { return program.invoke("trigger_action", R"({"action":"save_clip"})"); });
    const auto asked = std::chrono::steady_clock::now();
    const Answer runtime = program.invoke("get_runtime", "{}");
    const auto runtime_took = std::chrono::steady_clock::now() - asked;
    const Answer record = program.invoke("trigger_action", R"({"action":"toggle_recording"})");
    const Answer trim = program.invoke(
        "clip_trim", R"({"path":")" + slow + R"(","start":0,"end":1,"volumes":[],"tracks":0})");
    const Answer saved = save.get();
    EXPECT_EQ(info.get().status, 200);

    EXPECT_EQ(runtime.status, 200);
    EXPECT_NE(runtime.body.find(R"("exiting":true)"), std::string::npos) << runtime.body;
    EXPECT_LT(runtime_took, 10s) << "the page host waited for the exit";
    EXPECT_EQ(saved.status, 400);
    EXPECT_NE(saved.body.find("Clipe n\xc3\xa3o salvo: o Mirevolt est\xc3\xa1 encerrando."), std::string::npos) << saved.body;
    EXPECT_EQ(record.status, 400);
    EXPECT_NE(record.body.find("Grava\xc3\xa7\xc3\xa3o n\xc3\xa3o iniciada: o Mirevolt est\xc3\xa1 encerrando."),
              std::string::npos)
        << record.body;
    EXPECT_EQ(trim.status, 400);
    EXPECT_NE(trim.body.find("Corte n\xc3\xa3o iniciado: o Mirevolt est\xc3\xa1 encerrando."), std::string::npos)
        << trim.body;

    const auto code = program.wait_for_end(90s);
    ASSERT_TRUE(code.has_value()) << "still running 90 s after SIGTERM";
    EXPECT_EQ(*code, 0);
    const std::string log = test::read_text(log_path());
    EXPECT_EQ(count_of(log, "] Clipe n\xc3\xa3o salvo: o Mirevolt est\xc3\xa1 encerrando.\n"), 1) << log;
    EXPECT_EQ(count_of(log, "] Grava\xc3\xa7\xc3\xa3o n\xc3\xa3o iniciada: o Mirevolt est\xc3\xa1 encerrando.\n"), 1) << log;
    EXPECT_EQ(count_of(log, "] Corte n\xc3\xa3o iniciado: o Mirevolt est\xc3\xa1 encerrando.\n"), 1) << log;
    EXPECT_NE(log.find("] notifica\xc3\xa7\xc3\xa3o: Grava\xc3\xa7\xc3\xa3o salva ("), std::string::npos) << log;
    EXPECT_EQ(program.files_ending(program.game_folder(), "_gravacao.mp4").size(), 1u);
    EXPECT_EQ(program.files_ending(program.game_folder(), ".part"), std::vector<std::string>{});
    EXPECT_EQ(program.files_ending(program.game_folder(), ".mp4").size(), 2u) << "the recording beside lento.mp4";
}

// The program killed (SIGKILL) half a second after a recording's stop, before it could copy the
// segments that hold the last moments: the next start takes them from the ring left behind, so the
// recovered recording ends at the stop press by the clock the game painted (or where the ring ended,
// had the capture not yet got there), not a segment short of it.
TEST(ProgramEndOnLinux, AKillJustAfterARecordingsStopRecoversItUpToTheStop) {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/ffmpeg"}) {
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " missing";
    }
    CapturingProgram program;
    ASSERT_TRUE(program.start(true));
    ASSERT_EQ(program.invoke("trigger_action", R"({"action":"toggle_recording"})").status, 200);
    std::this_thread::sleep_for(8s);
    const std::int64_t pressed = test::realtime_ms_now();
    ASSERT_EQ(program.invoke("trigger_action", R"({"action":"toggle_recording"})").status, 200);
    std::this_thread::sleep_for(500ms);
    program.signal(SIGKILL);
    ASSERT_TRUE(program.wait_for_end(30s).has_value());
    // Where the ring's picture ended at the kill: its FFmpeg ended with the program.
    std::this_thread::sleep_for(500ms);
    const auto newest_of = [&](const std::string& prefix) {
        std::string newest;
        std::filesystem::file_time_type newest_time{};
        for (const auto& e : std::filesystem::directory_iterator(program.buffer())) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(prefix) && e.file_size() > 0 && (newest.empty() || e.last_write_time() >= newest_time)) {
                newest = e.path().string();
                newest_time = e.last_write_time();
            }
        }
        return newest;
    };
    const std::string picture = newest_of("seg"), sound = newest_of("aud");
    ASSERT_FALSE(picture.empty() || sound.empty());
    const auto ring = test::painted_clocks(picture);
    ASSERT_FALSE(ring.empty()) << "the painted clock does not read in " << picture;
    // A recording ends its picture and sound together: where the ring's sound ended, if short of its picture.
    const auto picture_reached = segment_reached_time(picture), sound_reached = segment_reached_time(sound);
    ASSERT_TRUE(picture_reached && sound_reached);
    const auto sound_short = static_cast<std::int64_t>(std::max(0.0, *picture_reached - *sound_reached) * 1000);
    const std::int64_t expected = std::min(pressed, ring.back() - sound_short);
    EXPECT_FALSE(program.files_ending(program.game_folder(), "_gravacao.mp4").size() > 0) << "saved before the kill";

    ASSERT_TRUE(program.start_again());
    ASSERT_TRUE(wait_until([] { return log_has("] notifica\xc3\xa7\xc3\xa3o: Grava\xc3\xa7\xc3\xa3o recuperada ("); }, 90s))
        << test::read_text(log_path());
    const auto recordings = program.files_ending(program.game_folder(), "_gravacao.mp4");
    ASSERT_EQ(recordings.size(), 1u);
    const std::string recording = platform::path_join(program.game_folder(), recordings[0]);
    const auto clocks = test::painted_clocks(recording);
    ASSERT_GT(clocks.size(), 100u) << "the painted clock does not read in " << recording;
    std::printf("the recovered recording's last frame was painted %lld ms before the stop press, the ring's %lld ms "
                "(its sound %lld ms short of it)\n",
                static_cast<long long>(pressed - clocks.back()), static_cast<long long>(pressed - ring.back()),
                static_cast<long long>(sound_short));
    // Within a few frames of 15 a second.
    EXPECT_LE(std::llabs(expected - clocks.back()), 200) << "the recovered recording's last frame against the stop press";
    const auto facts = test::media_facts("/usr/bin/ffmpeg", recording, program.clips());
    ASSERT_TRUE(facts.duration);
    EXPECT_NE(test::read_text(log_path()).find("] notifica\xc3\xa7\xc3\xa3o: Grava\xc3\xa7\xc3\xa3o recuperada (" +
                                                std::to_string(static_cast<int>(*facts.duration + 0.5)) + " s): " +
                                                recordings[0]),
              std::string::npos)
        << test::read_text(log_path());
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_for_end(60s), 0);
}

// A second SIGTERM while the exit waits for a recording whose assembly stands still ends the program at
// once, after logging what it gives up; the abandoned recording leaves no ".part".
TEST(ProgramEndOnLinux, ASecondSigtermDuringTheExitsWaitEndsAtOnce) {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/ffmpeg"}) {
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " missing";
    }
    CapturingProgram program(R"(case "$*" in *_gravacao.mp4.part*) exec sleep 600;; esac)");
    ASSERT_TRUE(program.start());
    ASSERT_EQ(program.invoke("trigger_action", R"({"action":"toggle_recording"})").status, 200);
    ASSERT_TRUE(wait_until([&] { return platform::is_file(platform::path_join(program.buffer(), "mirevolt-rec/video.ts")); },
                           60s));

    program.signal(SIGTERM);
    ASSERT_TRUE(wait_until([] { return log_has("] saindo: salvando a grava\xc3\xa7\xc3\xa3o em andamento\n"); }, 30s));
    // Well inside the 30 s the exit would wait for an assembly that stands still.
    std::this_thread::sleep_for(6s);
    ASSERT_FALSE(program.wait_for_end(0s).has_value()) << "the exit did not wait for the recording";
    const auto again = std::chrono::steady_clock::now();
    program.signal(SIGTERM);
    const auto code = program.wait_for_end(60s);
    const auto took = std::chrono::steady_clock::now() - again;
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_LT(took, 12s) << "the second SIGTERM did not end the wait";
    const std::string log = test::read_text(log_path());
    EXPECT_NE(log.find("] saindo a pedido, sem esperar: abandonando a grava\xc3\xa7\xc3\xa3o em andamento\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] Mirevolt encerrado\n"), std::string::npos) << log;
    EXPECT_EQ(program.files_ending(program.game_folder(), ".part"), std::vector<std::string>{});
    EXPECT_FALSE(platform::exists(program.buffer()));
}

}  // namespace
}  // namespace mv
