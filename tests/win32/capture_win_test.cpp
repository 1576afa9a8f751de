// The capture loop on Windows with the test child standing in for FFmpeg: its command line arrives
// whole, and it belongs to the kill-on-close job, so it dies with the program however that ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <windows.h>

#include <atomic>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "capture/capture_loop.h"
#include "capture/session.h"
#include "log.h"
#include "main/startup.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "settings/settings.h"
#include "state/state.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHolderVariable = "MIREVOLT_TEST_CAPTURE_HOLDER";
const std::string kGameFolder = "Jogo \xE2\x80\x94 A\xC3\xA7\xC3\xA3o \xE6\x97\xA5\xE6\x9C\xAC";  // em dash, ç, ã, 日本

// Started with MIREVOLT_TEST_CAPTURE_HOLDER naming a folder, this test program plays the program: it
// runs a capture session whose FFmpeg is the test child, which writes its arguments to
// "args.txt" in that folder; then it waits to be ended from outside.
const bool kRunsAsCaptureHolder = [] {
    const platform::EnvValue folder = platform::get_env(kHolderVariable);
    if (folder.state != platform::EnvState::present) return false;
    platform::set_env("MIREVOLT_CHILD_ARGS_FILE", platform::path_join(folder.value, "args.txt"));
    platform::set_env("LOCALAPPDATA", folder.value);

    ShellServices shell;
    shell.emit = [](const std::string&, const std::string&) { return Status{}; };
    auto* app = new App(shell);  // lives until the process is ended
    Settings settings = default_settings();
    settings.recording.clip_seconds = 4;
    // No audio stem: only the video FFmpeg runs, so the arguments file is its own.
    settings.recording.audio_game = settings.recording.audio_chat = false;
    settings.recording.audio_other = settings.recording.audio_mic = false;
    app->manage(std::make_shared<AppState>(settings, initial_runtime(true, true)));
    CaptureHooks& hooks = capture_hooks();
    hooks.probe = [](const std::vector<std::string>&) { return true; };
    hooks.windows_of = [](std::uint32_t) { return std::vector<platform::TopLevelWindow>{{4242, 1920 * 1080}}; };
    hooks.game_exists = [](std::uint32_t) { return true; };

    const std::string buffer_dir = platform::path_join(platform::path_join(folder.value, kGameFolder), "mirevolt-buffer");
    (void)platform::create_dirs(buffer_dir);
    run_replay_buffer(*app, test::built_program("mirevolt_test_child"), settings.recording, buffer_dir,
                      std::make_shared<std::atomic<bool>>(false), std::make_shared<ChildSlot>(), 1);
    Sleep(INFINITE);
    return true;
}();

TEST(CaptureOnWindows, FfmpegGetsItsWholeCommandLineAndDiesWithTheProgram) {
    test::TempDir dir;
    std::optional<platform::Process> holder;
    {
        test::ScopedEnv role(kHolderVariable, dir.path());
        platform::ProcessOptions o;
        o.argv = {test::built_program("mirevolt_win_tests")};
        auto started = platform::start_process(o);
        ASSERT_TRUE(started) << started.error();
        holder.emplace(std::move(*started));
    }
    const std::string args_file = dir.file("args.txt");
    ASSERT_TRUE(test::wait_until([&] { return platform::is_file(args_file); }, 60s)) << "the stand-in never started";
    const std::vector<std::string> lines = test::from_hex_lines(test::read_text(args_file));
    ASSERT_GE(lines.size(), 10u);
    const std::vector<std::string> args(lines.begin() + 1, lines.end());

    // The arguments the loop built, byte for byte after the trip through one command line.
    ASSERT_GE(args.size(), 9u);
    EXPECT_EQ(args[0], "-hide_banner");
    EXPECT_EQ(args[4], "-copyts");
    const std::string& source = args[8];
    const std::string capture = "gfxcapture=hwnd=4242:max_framerate=60:capture_cursor=0:capture_border=0";
    EXPECT_EQ(source.rfind(capture + ",settb=AVTB,setpts=if(eq(N\\,0)\\,RTCTIME-", 0), 0u) << source;
    EXPECT_NE(source.find("\\,PREV_OUTPTS+PTS-PREV_INPTS)"), std::string::npos) << source;
    const std::string pattern =
        platform::path_join(platform::path_join(platform::path_join(dir.path(), kGameFolder), "mirevolt-buffer"), "seg") +
        "%03d.ts";
    EXPECT_EQ(args.back(), pattern);
    const auto wrap = std::find(args.begin(), args.end(), "-segment_wrap");
    ASSERT_NE(wrap, args.end());
    ASSERT_NE(wrap + 1, args.end());
    EXPECT_EQ(*(wrap + 1), "12") << "wrap count for clip_seconds 4";
    EXPECT_NE(std::find(args.begin(), args.end(), "-initial_offset"), args.end()) << "the run's place on the timeline";

    const auto child_pid = static_cast<DWORD>(std::stoul(lines[0]));
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, child_pid);
    ASSERT_NE(child, nullptr);
    BOOL in_job = FALSE;
    EXPECT_TRUE(IsProcessInJob(child, nullptr, &in_job) && in_job);
    EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    holder->kill();  // as the task manager would: no clean-up code of the program runs
    EXPECT_EQ(holder->wait_for(30s), 1);
    EXPECT_EQ(WaitForSingleObject(child, 30000), static_cast<DWORD>(WAIT_OBJECT_0)) << "FFmpeg outlived the program";
    TerminateProcess(child, 1);
    CloseHandle(child);
}

TEST(CaptureOnWindows, AwkwardCaptureArgumentsSurviveTheCommandLine) {
    const std::vector<std::string> args = {
        "gfxcapture=hwnd=65810:max_framerate=60:capture_cursor=0:capture_border=0,settb=AVTB,setpts=if(eq(N\\,0)"
        "\\,RTCTIME-1700000000123456\\,PREV_OUTPTS+PTS-PREV_INPTS)",
        "C:\\Jogos\\Jogo \"Especial\" \xE2\x80\x94 Edi\xC3\xA7\xC3\xA3o\\",
        "C:\\Temp\\pasta com espa\xC3\xA7o\\\\",
        "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 \xD0\x98\xD0\xB3\xD1\x80\xD0\xB0 \xF0\x9F\x8E\xAE",
        "C:\\100%% cheio\\seg%03d.ts",
        "expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+1.991667))",
    };
    platform::ProcessOptions o;
    o.argv = {test::built_program("mirevolt_test_child"), "args"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.stdout_pipe = true;
    auto p = platform::start_process(o);
    ASSERT_TRUE(p) << p.error();
    const std::string out = p->read_stdout_all();
    EXPECT_EQ(p->wait_for(30s), 0);
    EXPECT_EQ(test::from_hex_lines(out), args);
}

TEST(CaptureOnWindows, WithoutFfmpegBesideTheProgramNothingStarts) {
    test::ScopedAppEnv env;
    ASSERT_FALSE(platform::is_file(platform::path_join(test::programs_dir(), "ffmpeg.exe")));
    ShellServices shell;
    shell.emit = [](const std::string&, const std::string&) { return Status{}; };
    App app(shell);
    RuntimeState runtime = initial_runtime(true, false);
    runtime.current_game = CurrentGame{"Jogo", "jogo.exe", "C:\\jogo.exe", 1, 1};
    app.manage(std::make_shared<AppState>(default_settings(), runtime));
    start_buffer(app);
    EXPECT_FALSE(buffer_running());
    EXPECT_EQ(app.state<AppState>().runtime.copy(), runtime) << "the runtime state is left as it was";
    EXPECT_TRUE(test::log_has("ffmpeg não encontrado; captura indisponível"));
}

// The buffer folder goes at every session end and at the exit, also while the handles of the ended
// FFmpeg (its log in that folder among them) are still closing.
TEST(CaptureOnWindows, NoBufferFolderIsLeftAfterASessionEndsOrTheProgramExits) {
    test::ScopedAppEnv env;
    ShellServices shell;
    shell.emit = [](const std::string&, const std::string&) { return Status{}; };
    App app(shell);
    Settings settings = default_settings();
    settings.storage.temp_dir = env.dir().file("temp");
    settings.recording.clip_seconds = 4;
    settings.recording.audio_game = settings.recording.audio_chat = false;
    settings.recording.audio_other = settings.recording.audio_mic = false;
    RuntimeState runtime = initial_runtime(true, true);
    runtime.current_game = CurrentGame{"Jogo", "jogo.exe", "C:\\jogo.exe", platform::current_pid(), 1};
    app.manage(std::make_shared<AppState>(settings, runtime));
    struct RestoreHooks {
        CaptureHooks saved = capture_hooks();
        ~RestoreHooks() { capture_hooks() = saved; }
    } restore;
    CaptureHooks& hooks = capture_hooks();
    hooks.find_ffmpeg = [] { return std::optional<std::string>(test::built_program("mirevolt_test_child")); };
    hooks.probe = [](const std::vector<std::string>&) { return true; };
    hooks.windows_of = [](std::uint32_t) { return std::vector<platform::TopLevelWindow>{{4242, 1920 * 1080}}; };
    hooks.game_exists = [](std::uint32_t) { return true; };

    const std::string buffer = platform::path_join(settings.storage.temp_dir, "mirevolt-buffer");
    for (int round = 0; round < 4; ++round) {
        const bool at_exit = round % 2 == 1;
        SCOPED_TRACE(at_exit ? "at the exit" : "at the session end");
        // The stand-in FFmpeg says it runs by writing its arguments, and holds its log in the folder.
        const std::string args_file = env.dir().file("args" + std::to_string(round) + ".txt");
        test::ScopedEnv announce("MIREVOLT_CHILD_ARGS_FILE", args_file);
        start_buffer(app);
        ASSERT_TRUE(test::wait_until([&] { return platform::is_file(args_file); }, 60s)) << "the stand-in never started";
        ASSERT_TRUE(platform::is_file(platform::path_join(buffer, "ffmpeg.log")));
        if (at_exit) {
            end_buffer_at_exit();
            EXPECT_FALSE(platform::exists(buffer));
        }
        stop_buffer();
        ASSERT_TRUE(test::wait_until([] { return !buffer_running(); }, 60s));
        EXPECT_FALSE(platform::exists(buffer));
    }
    EXPECT_FALSE(test::log_has("pasta do buffer n\xC3\xA3o removida"));
}

// The machine goes to sleep while the buffer runs, after three failed runs (one more would switch it off),
// and at the wake the capture device is gone, so the first run fails again. The sleep ends the runs in
// order (the run going is ended, not counted as a failure) and the wake starts a new session with a fresh
// count: the buffer stays on and runs again. Wine cannot sleep; Windows' messages are posted to the program's
// top-level window as the system sends them.
TEST(CaptureOnWindows, SleepEndsTheRunsAndTheWakeStartsThemAfreshWithoutCountingAFailure) {
    test::ScopedAppEnv env;
    ShellServices shell;
    shell.emit = [](const std::string&, const std::string&) { return Status{}; };
    App app(shell);
    Settings settings = default_settings();
    settings.storage.temp_dir = env.dir().file("temp");
    settings.recording.clip_seconds = 4;
    settings.recording.audio_game = settings.recording.audio_chat = false;
    settings.recording.audio_other = settings.recording.audio_mic = false;
    RuntimeState runtime = initial_runtime(true, true);
    runtime.current_game = CurrentGame{"Jogo", "jogo.exe", "C:\\jogo.exe", platform::current_pid(), 1};
    app.manage(std::make_shared<AppState>(settings, runtime));
    struct RestoreHooks {
        CaptureHooks saved = capture_hooks();
        ~RestoreHooks() { capture_hooks() = saved; }
    } restore;
    CaptureHooks& hooks = capture_hooks();
    const std::string child = test::built_program("mirevolt_test_child");
    hooks.find_ffmpeg = [child] { return std::optional<std::string>(child); };
    hooks.probe = [](const std::vector<std::string>&) { return true; };
    hooks.windows_of = [](std::uint32_t) { return std::vector<platform::TopLevelWindow>{{4242, 1920 * 1080}}; };
    hooks.game_exists = [](std::uint32_t) { return true; };
    // Runs 1-3 and 5 fail at once; the others run, saying so in "run<n>.txt".
    std::atomic<int> runs{0};
    hooks.start_process = [&, child](const platform::ProcessOptions& asked) {
        const int run = ++runs;
        platform::ProcessOptions options = asked;
        if (run <= 3 || run == 5) {
            options.argv = {child, "exit", "1"};
        } else {
            options.env.push_back({"MIREVOLT_CHILD_ARGS_FILE", env.dir().file("run" + std::to_string(run) + ".txt")});
        }
        return platform::start_process(options);
    };
    auto running = [&](int run) { return platform::is_file(env.dir().file("run" + std::to_string(run) + ".txt")); };
    auto failures = [] {
        const std::string log = test::read_text(log_path());
        int n = 0;
        for (std::size_t at = 0; (at = log.find("] ffmpeg terminou (", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    auto buffer_state = [&] {
        return app.state<AppState>().runtime.with([](RuntimeState& r) { return std::make_pair(r.buffer_enabled, r.capture_gave_up); });
    };

    std::thread system;
    int failures_before_sleep = -1, failures_after_sleep = -1;
    bool ended_for_sleep = false, ran_after_wake = false;
    std::pair<bool, bool> after_sleep, after_wake;
    platform::shell::Handlers handlers;
    handlers.on_power = [&](platform::shell::PowerChange change) { on_power_change(app, change); };
    handlers.on_run_event = [](platform::shell::RunEvent& e) {
        if (e.kind == platform::shell::RunEventKind::exit_requested && !e.exit_code) e.prevent_exit = true;
    };
    handlers.on_start = [&]() -> Status {
        start_buffer(app);
        system = std::thread([&] {
            struct Exit {
                ~Exit() { platform::shell::request_exit(0); }
            } exit;
            HWND session = nullptr;
            for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"MirevoltSession", nullptr));) {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                if (pid == GetCurrentProcessId()) session = w;
            }
            ASSERT_NE(session, nullptr);
            ASSERT_TRUE(test::wait_until([&] { return running(4); }, 90s)) << "the fourth run never started";
            failures_before_sleep = failures();
            PostMessageW(session, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
            ended_for_sleep = test::wait_until([] { return !buffer_running(); }, 30s);
            failures_after_sleep = failures();
            after_sleep = buffer_state();
            PostMessageW(session, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
            ran_after_wake = test::wait_until([&] { return running(6); }, 60s);
            after_wake = buffer_state();
        });
        return {};
    };
    EXPECT_EQ(platform::shell::run(std::move(handlers)), 0);
    system.join();
    stop_buffer();
    EXPECT_TRUE(test::wait_until([] { return !buffer_running(); }, 60s));

    EXPECT_EQ(failures_before_sleep, 3);
    EXPECT_TRUE(ended_for_sleep) << "the sleep ends the runs";
    EXPECT_EQ(failures_after_sleep, 3) << "a run ended for the sleep is no failure";
    EXPECT_EQ(after_sleep, std::make_pair(true, false)) << "(buffer_enabled, capture_gave_up)";
    EXPECT_TRUE(ran_after_wake) << "the wake starts the capture again, past a failed first run";
    EXPECT_EQ(after_wake, std::make_pair(true, false)) << "(buffer_enabled, capture_gave_up)";
    EXPECT_TRUE(test::log_has("] suspens\xC3\xA3o do sistema: captura encerrada\n"));
    EXPECT_TRUE(test::log_has("] sistema retomado: captura reiniciada\n"));
}

}  // namespace
}  // namespace mv
