// The program's end under Windows while work is under way: a logoff is held back (the shutdown block
// reason) exactly while a recording or a save runs, and an exit that waits for a save keeps the window
// thread answering, says so in the tray, and takes the tray icon away when it is done.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actions/actions.h"
#include "capture/recording.h"
#include "capture/save_clip.h"
#include "capture/session.h"
#include "capture/work_progress.h"
#include "log.h"
#include "main/startup.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/instance.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/win32/session_block.h"
#include "platform/win32/tray_hooks.h"
#include "platform/win32/utf16.h"
#include "support/clip_support.h"
#include "support/test_support.h"
#include "tray/tray.h"
#include "win32/alert_box.h"

namespace mv {
namespace {

namespace shell = platform::shell;
using namespace std::chrono_literals;

HWND own_window(const wchar_t* window_class, HWND parent = nullptr) {
    for (HWND w = nullptr; (w = FindWindowExW(parent, w, window_class, nullptr));) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId()) return w;
    }
    return nullptr;
}

// The shutdown block reasons the program sets, read back with ShutdownBlockReasonQuery where the system
// has it (Windows); Wine only pretends to set them and has no query, so there the calls are kept here.
class BlockReasons {
public:
    BlockReasons() {
        auto& calls = platform::win32::shutdown_block_calls();
        calls.create = [this](HWND window, const wchar_t* reason) -> BOOL {
            if (system_query_) return ShutdownBlockReasonCreate(window, reason);
            std::lock_guard lock(mu_);
            held_[window] = reason;
            return TRUE;
        };
        calls.destroy = [this](HWND window) -> BOOL {
            if (system_query_) return ShutdownBlockReasonDestroy(window);
            std::lock_guard lock(mu_);
            return held_.erase(window) != 0;
        };
    }
    ~BlockReasons() { platform::win32::shutdown_block_calls() = {}; }

    std::optional<std::string> query(HWND window) {
        if (system_query_) {
            DWORD size = 0;
            if (!system_query_(window, nullptr, &size) || size == 0) return std::nullopt;
            std::wstring text(size, L'\0');
            if (!system_query_(window, text.data(), &size)) return std::nullopt;
            return platform::win32::to_utf8(text.c_str());
        }
        std::lock_guard lock(mu_);
        auto it = held_.find(window);
        if (it == held_.end()) return std::nullopt;
        return platform::win32::to_utf8(it->second);
    }

private:
    using Query = BOOL(WINAPI*)(HWND, LPWSTR, DWORD*);
    Query system_query_ = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "ShutdownBlockReasonQuery")));
    std::mutex mu_;
    std::map<HWND, std::wstring> held_;
};

// A save thread that stays under way until released: it waits in the automatic cleanup, its last step.
struct HeldSave {
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> reached = std::make_shared<std::atomic<bool>>(false);
    void install() {
        feedback().run_auto_cleanup = [release = release, reached = reached](App&) {
            reached->store(true);
            while (!release->load()) std::this_thread::sleep_for(10ms);
        };
    }
};

// A capture session without segments: a recording in it runs until stopped and then ends empty.
struct EmptySession {
    test::TempDir dir;
    EmptySession() {
        const std::string buffer = dir.file("buffer");
        EXPECT_TRUE(platform::create_dirs(buffer));
        capture_session_slot().with([&](std::optional<CaptureSession>& s) {
            s = CaptureSession{buffer, "Jogo", Recording{}, dir.file("clips"), std::make_shared<std::atomic<bool>>(false),
                               std::make_shared<ChildSlot>()};
        });
    }
    ~EmptySession() {
        capture_session_slot().with([](std::optional<CaptureSession>& s) { s.reset(); });
    }
};

// Windows ends a program without a visible window a few seconds into a logoff unless it set its block
// reason beforehand: the reason is there from a recording's start or a save's start until it has ended,
// and not before or after. The recording is started on the window thread as the hotkey does, the save
// from another thread as a page command does. The holds are counted: a clip saved during a recording ends
// before it, and the reason stays for the recording.
TEST(ExitWin, TheSessionsEndIsHeldExactlyWhileARecordingOrASaveRuns) {
    enum class Work { recording, save, save_during_recording };
    for (Work work : {Work::recording, Work::save, Work::save_during_recording}) {
        const char* name = work == Work::recording ? "a manual recording"
                           : work == Work::save    ? "a clip being saved"
                                                   : "a clip saved during a recording";
        const bool recording = work != Work::save;
        test::ScopedAppEnv env;
        BlockReasons reasons;
        EmptySession session;
        test::RecordingApp app;
        HeldSave save;
        save.install();
        if (work == Work::recording) *save.release = true;

        std::optional<std::string> before, during, after_inner_save, after;
        bool ended = false;
        std::thread worker;
        shell::Handlers handlers;
        handlers.session_end_reason = kSessionEndReason;
        handlers.on_start = [&]() -> Status {
            worker = std::thread([&] {
                HWND session_window = own_window(L"MirevoltSession");
                ASSERT_NE(session_window, nullptr);
                before = reasons.query(session_window);
                if (recording) {
                    shell::post([&] { run_action(app.app(), Action::ToggleRecording); });
                } else {
                    start_save_clip(app.app());
                }
                test::wait_until([&] { return reasons.query(session_window).has_value(); }, 10s);
                during = reasons.query(session_window);
                if (work == Work::save_during_recording) {
                    start_save_clip(app.app());
                    ASSERT_TRUE(test::wait_until([&] { return save.reached->load(); }));
                    *save.release = true;
                    ASSERT_TRUE(test::wait_until([] { return saves_in_progress() == 0; }));
                    // The block reason follows on the window thread: what was posted before this has run.
                    std::atomic<bool> caught_up{false};
                    shell::post([&] { caught_up = true; });
                    ASSERT_TRUE(test::wait_until([&] { return caught_up.load(); }));
                    after_inner_save = reasons.query(session_window);
                }
                if (recording) {
                    run_action(app.app(), Action::ToggleRecording);
                } else {
                    ASSERT_TRUE(test::wait_until([&] { return save.reached->load(); }));
                    EXPECT_EQ(reasons.query(session_window), during) << "still held at the save's last step";
                    *save.release = true;
                }
                ended = test::wait_until([] { return !manual_recording_registered() && saves_in_progress() == 0; });
                test::wait_until([&] { return !reasons.query(session_window).has_value(); }, 10s);
                after = reasons.query(session_window);
                shell::request_exit(0);
            });
            return {};
        };
        EXPECT_EQ(shell::run(std::move(handlers)), 0) << name;
        worker.join();
        EXPECT_TRUE(ended) << name;
        EXPECT_EQ(before, std::nullopt) << name;
        EXPECT_EQ(during, std::optional<std::string>(kSessionEndReason)) << name;
        if (work == Work::save_during_recording) {
            EXPECT_EQ(after_inner_save, std::optional<std::string>(kSessionEndReason))
                << name << ": the recording still holds the session's end";
        }
        EXPECT_EQ(after, std::nullopt) << name;
    }
}

// What reaches the notification area: the icon's texts and whether it was taken away.
struct NotificationArea {
    std::mutex mu;
    std::vector<std::string> tips;
    int deleted = 0;
    NotificationArea() {
        platform::win32::tray_notify_icon() = [this](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
            std::lock_guard lock(mu);
            if (message == NIM_DELETE) ++deleted;
            if (data->uFlags & NIF_TIP) tips.push_back(platform::win32::to_utf8(data->szTip));
            return TRUE;
        };
    }
    ~NotificationArea() { platform::win32::tray_notify_icon() = nullptr; }
    std::string tip() {
        std::lock_guard lock(mu);
        return tips.empty() ? std::string() : tips.back();
    }
    int deletions() {
        std::lock_guard lock(mu);
        return deleted;
    }
};

// An application on the real shell, whose exit really ends the loop; no cue sounds.
struct ExitingApp {
    FeedbackServices saved = feedback();
    App application{platform_shell_services()};
    explicit ExitingApp(Settings settings) {
        application.manage(std::make_shared<AppState>(std::move(settings), RuntimeState{}));
        feedback().play_sound = [](App&, int) {};
    }
    ~ExitingApp() { feedback() = saved; }
    App& app() { return application; }
    AppState& state() { return application.state<AppState>(); }
};

// The exit from the tray, from closing the window (close_to_tray off), from a close asked of the hidden
// session window (taskkill without /F) and from a WM_QUIT posted from outside to the loop's dispatch window or
// to the tray's window waits for a save under way. The
// window thread goes on answering meanwhile (a hung window would be offered to the user to end, losing
// the save), the tray's menu still works, though its entries that would start work (a recording, a save)
// are refused, the icon says the program is finishing a save, and once the save is done the program
// ends with code 0 and takes its icon away.
TEST(ExitWin, AnExitWaitingForASaveKeepsTheWindowThreadAnsweringAndTakesTheIconAway) {
    enum class Way { tray_quit, close_window, close_session_window, quit_to_dispatch, quit_to_tray };
    for (Way way : {Way::tray_quit, Way::close_window, Way::close_session_window, Way::quit_to_dispatch, Way::quit_to_tray}) {
        const char* name = way == Way::tray_quit              ? "Sair completamente"
                           : way == Way::close_window         ? "closing the window"
                           : way == Way::close_session_window ? "WM_CLOSE to the session window"
                           : way == Way::quit_to_dispatch     ? "WM_QUIT to the dispatch window"
                                                              : "WM_QUIT to the tray's window";
        test::ScopedAppEnv env;
        platform::win32::reset_tray();
        NotificationArea area;
        Settings settings;
        settings.general.close_to_tray = false;
        ExitingApp app(settings);
        HeldSave save;
        save.install();
        EmptySession session;  // where a recording could start

        bool answered = false;
        bool recording_started = true;
        std::chrono::milliseconds answer_time{};
        bool mic_toggled = false, mic_toggled_by_post = false, ended_early = true;
        std::string tip_while_waiting;
        std::thread worker;
        shell::Handlers handlers;
        handlers.on_run_event = [&](shell::RunEvent& e) { on_run_event(app.app(), e); };
        handlers.on_start = [&]() -> Status {
            if (auto built = build_tray(app.app()); !built) return built;
            if (way == Way::close_window) {
                shell::WindowSpec spec{.label = "main", .url = "index.html", .title = "Mirevolt", .width = 640, .height = 480};
                spec.web_view = false;
                if (auto made = shell::create_window(spec); !made) return made;
            }
            start_save_clip(app.app());
            worker = std::thread([&] {
                // A step that fails leaves no run behind: the save is let go and the program asked to end.
                struct EndOnFailure {
                    HeldSave& save;
                    bool done = false;
                    ~EndOnFailure() {
                        if (done) return;
                        *save.release = true;
                        shell::request_exit(0);
                    }
                } end_on_failure{save};
                ASSERT_TRUE(test::wait_until([&] { return save.reached->load(); }));
                HWND tray = own_window(L"MirevoltTray");
                ASSERT_NE(tray, nullptr);
                if (way == Way::tray_quit) {
                    PostMessageW(tray, WM_COMMAND, 9, 0);  // "Sair completamente"
                } else if (way == Way::close_window) {
                    PostMessageW(own_window(L"MirevoltWindow"), WM_CLOSE, 0, 0);
                } else if (way == Way::close_session_window) {
                    PostMessageW(own_window(L"MirevoltSession"), WM_CLOSE, 0, 0);
                } else if (way == Way::quit_to_dispatch) {
                    HWND dispatch = own_window(L"MirevoltShellDispatch", HWND_MESSAGE);
                    if (!dispatch) dispatch = own_window(L"MirevoltShellDispatch");  // Wine at times makes it a hidden one
                    ASSERT_NE(dispatch, nullptr);
                    PostMessageW(dispatch, WM_QUIT, 7, 0);
                } else {
                    PostMessageW(tray, WM_QUIT, 7, 0);
                }
                ASSERT_TRUE(test::wait_until([&] { return area.tip() != kProductName && !area.tip().empty(); }, 10s))
                    << "the exit's wait has begun";
                tip_while_waiting = area.tip();
                std::this_thread::sleep_for(200ms);  // well inside the wait, not at its first step

                const auto asked = std::chrono::steady_clock::now();
                DWORD_PTR result = 0;
                // A window thread held in the wait would not answer before the save is let go, after these asks;
                // a busy machine may hold an answering one for a while.
                answered = SendMessageTimeoutW(tray, WM_NULL, 0, 0, SMTO_BLOCK, 20000, &result) != 0;
                answer_time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
                auto mic = [&] { return app.state().runtime.with([](RuntimeState& r) { return r.mic_in_recording; }); };
                const bool mic_before = mic();
                SendMessageTimeoutW(tray, WM_COMMAND, 5, 0, SMTO_BLOCK, 20000, &result);  // the microphone entry
                mic_toggled = mic() != mic_before;
                // A chosen menu entry arrives posted, as TrackPopupMenu sends it: the wait's loop must dispatch
                // posted messages too, not only take in sent ones.
                PostMessageW(tray, WM_COMMAND, 5, 0);
                mic_toggled_by_post = test::wait_until([&] { return mic() == mic_before; }, 20s);
                SendMessageTimeoutW(tray, WM_COMMAND, 3, 0, SMTO_BLOCK, 20000, &result);  // the recording entry
                SendMessageTimeoutW(tray, WM_COMMAND, 2, 0, SMTO_BLOCK, 20000, &result);  // the save entry
                recording_started = manual_recording_registered();
                ended_early = test::log_has("] Mirevolt encerrado\n");
                *save.release = true;
                end_on_failure.done = true;
            });
            return {};
        };
        EXPECT_EQ(shell::run(std::move(handlers)), 0) << name;
        worker.join();
        platform::win32::reset_tray();

        EXPECT_TRUE(answered) << name << ": no answer in " << answer_time.count() << " ms";
        EXPECT_TRUE(mic_toggled) << name << ": the tray's menu answers during the wait";
        EXPECT_TRUE(mic_toggled_by_post) << name << ": a posted menu choice runs during the wait";
        EXPECT_FALSE(recording_started) << name << ": a recording started during the exit's wait";
        EXPECT_TRUE(test::log_has("] Grava\xC3\xA7\xC3\xA3o n\xC3\xA3o iniciada: o Mirevolt est\xC3\xA1 encerrando.\n")) << name;
        EXPECT_TRUE(test::log_has("] Clipe n\xC3\xA3o salvo: o Mirevolt est\xC3\xA1 encerrando.\n")) << name;
        EXPECT_FALSE(ended_early) << name;
        EXPECT_EQ(tip_while_waiting, "Mirevolt: terminando de salvar antes de sair\xE2\x80\xA6") << name;
        EXPECT_EQ(saves_in_progress(), 0) << name;
        EXPECT_TRUE(test::log_has("] Mirevolt encerrado\n")) << name;
        EXPECT_EQ(area.deletions(), 1) << name << ": the icon goes with the program";
        EXPECT_FALSE(shell::window_exists("main")) << name;
    }
}

constexpr const char* kExitingProgramVariable = "MIREVOLT_TEST_EXITING_PROGRAM";

// Started with MIREVOLT_TEST_EXITING_PROGRAM naming a folder, this test program plays a running program
// whose exit waits for a save: it holds the single-instance guard and its tray, and a save of its goes on
// until the file "release" appears in that folder, standing still, or, when the file "moving" is there from the
// start, writing its output as a long assembly does. It writes "ready" there once it runs and "exiting" when
// its exit has begun, and ends with the exit's code.
const bool kRunsAsExitingProgram = [] {
    const platform::EnvValue folder = platform::get_env(kExitingProgramVariable);
    if (folder.state != platform::EnvState::present) return false;
    const std::string dir = folder.value;
    auto file = [dir](const char* name) { return platform::path_join(dir, name); };
    auto* app = new ExitingApp(Settings{});  // lives until the process ends
    const auto role = platform::claim_single_instance(
        app_data_dir(), {"mirevolt"}, dir,
        [app](std::vector<std::string> args, std::string cwd) { on_second_instance(app->app(), args, cwd); });
    if (role != platform::InstanceRole::first) ExitProcess(3);
    feedback().run_auto_cleanup = [file](App&) {
        std::unique_ptr<WatchedFile> output;
        if (platform::is_file(file("moving"))) output = std::make_unique<WatchedFile>(file("output"));
        for (std::size_t written = 1; !platform::is_file(file("release")); ++written) {
            if (output) test::write_text(file("output"), std::string(written, 'x'));
            std::this_thread::sleep_for(output ? 200ms : 20ms);
        }
    };
    shell::Handlers handlers;
    handlers.on_run_event = [app, file](shell::RunEvent& e) {
        if (e.kind == shell::RunEventKind::exit_requested && e.exit_code) test::write_text(file("exiting"), "");
        on_run_event(app->app(), e);
    };
    handlers.on_start = [app, file]() -> Status {
        if (auto built = build_tray(app->app()); !built) return built;
        start_save_clip(app->app());
        test::write_text(file("ready"), "");
        return {};
    };
    ExitProcess(static_cast<UINT>(shell::run(std::move(handlers))));
    return true;
}();

constexpr const char* kSlowReadingHolderVariable = "MIREVOLT_TEST_SLOW_READING_HOLDER";

// Started with MIREVOLT_TEST_SLOW_READING_HOLDER naming a folder, this test program holds the single-instance guard
// as a program in its exit whose progress reading does not end until the file "release" appears in that folder,
// and moves on at each reading after that. It writes "ready" there once it refuses starts, and takes in messages
// until it is ended.
const bool kRunsAsSlowReadingHolder = [] {
    const platform::EnvValue folder = platform::get_env(kSlowReadingHolderVariable);
    if (folder.state != platform::EnvState::present) return false;
    const std::string dir = folder.value;
    const auto role =
        platform::claim_single_instance(app_data_dir(), {"mirevolt"}, dir, [](std::vector<std::string>, std::string) {});
    if (role != platform::InstanceRole::first) ExitProcess(3);
    auto readings = std::make_shared<std::atomic<std::uint64_t>>(0);
    platform::refuse_hand_overs([dir, readings]() -> std::uint64_t {
        while (!platform::is_file(platform::path_join(dir, "release"))) Sleep(20);
        return ++*readings;
    });
    test::write_text(platform::path_join(dir, "ready"), "");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    ExitProcess(0);
    return true;
}();

// The starts' processes, ended with TerminateProcess when the test is over whatever happened.
struct Started {
    std::vector<platform::Process> list;
    Started() { list.reserve(8); }  // references to the processes stay valid
    ~Started() {
        // The last first: no start takes over from the program it waits for as that one is ended.
        for (auto p = list.rbegin(); p != list.rend(); ++p) {
            p->kill();
            p->wait_for(30s);
        }
    }
    // Wine has no WebView2 runtime: a start that runs as the program opens its bare window instead.
    bool start(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env = {}) {
        platform::ProcessOptions options;
        options.argv = std::move(argv);
        options.env = std::move(env);
        options.env.emplace_back("MIREVOLT_BARE_WINDOW", "1");
        auto made = platform::start_process(options);
        EXPECT_TRUE(made) << made.error();
        if (!made) return false;
        list.push_back(std::move(*made));
        return true;
    }
};

// Starts this test program as the running program of the folder `dir` (the first of `started`) and begins its
// exit with "Sair completamente": once this returns, the exit waits for its save.
bool start_exiting_program(Started& started, const test::TempDir& dir) {
    {
        test::ScopedEnv role(kExitingProgramVariable, dir.path());
        if (!started.start({test::built_program("mirevolt_win_tests")})) return false;
    }
    const platform::Process& exiting = started.list.back();
    if (!test::wait_until([&] { return platform::is_file(dir.file("ready")); }, 60s)) {
        ADD_FAILURE() << "the exiting program did not start";
        return false;
    }
    HWND tray = nullptr;
    if (!test::wait_until([&] {
            for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"MirevoltTray", nullptr));) {
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                if (owner == exiting.pid()) tray = w;
            }
            return tray != nullptr;
        })) {
        ADD_FAILURE() << "no tray window";
        return false;
    }
    PostMessageW(tray, WM_COMMAND, 9, 0);  // "Sair completamente"
    if (!test::wait_until([&] { return platform::is_file(dir.file("exiting")); }, 30s)) {
        ADD_FAILURE() << "the exit did not begin";
        return false;
    }
    return true;
}

// Starts the test child as a copy in its exit that holds the single-instance guard (the first of `started`),
// answering as `how` says (hold-instance's "exiting-..." modes).
bool start_exiting_stand_in(Started& started, const test::TempDir& dir, const std::string& how) {
    const std::string ready = dir.file("holding");
    if (!started.start({test::built_program("mirevolt_test_child"), "hold-instance", how, ready, "120000"})) return false;
    if (!test::wait_until([&] { return platform::is_file(ready); }, 60s)) {
        ADD_FAILURE() << how << ": the stand-in does not hold the guard, exit code "
                      << started.list.back().try_wait().value_or(-1);
        return false;
    }
    return true;
}

// The message boxes of the started processes after the first (the exiting program) that say `text`.
std::size_t boxes_saying(const Started& started, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t i = 1; i < started.list.size(); ++i) {
        for (HWND box : test::alert_boxes_of(started.list[i].pid())) n += test::alert_text(box) == text;
    }
    return n;
}

HWND program_window_of(std::uint32_t pid) {
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, L"MirevoltWindow", nullptr));) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == pid) return w;
    }
    return nullptr;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// "Sair completamente", then the program started again while the exit waits for a save, once or twice (a
// double click 300 ms apart): no start is handed to the program on its way out (which would take it and end,
// leaving nothing running); they wait for that program's end, saying so in one box (not one per start) that
// goes when the wait is over, one of them then starts as the one running
// program with its window, and every other start hands over to it and ends, rather than waiting hidden for
// that program's whole life. Later starts hand over to it too.
TEST(ExitWin, StartsDuringTheExitsWaitWaitForTheEndAndThenOneRuns) {
    // Far above the moment a hand-over takes on a busy machine under Wine, far below the life of the program
    // that the start would otherwise wait for (here: until the test ends it).
    constexpr auto kHandOverBound = 20s;
    struct Case {
        const char* name;
        int starts;
    } cases[] = {
        {"one start", 1},
        {"two starts 300 ms apart", 2},
    };
    for (const Case& c : cases) {
        test::ScopedAppEnv env;
        test::TempDir dir;
        Started started;
        auto start = [&](std::vector<std::string> argv) { return started.start(std::move(argv)); };
        ASSERT_TRUE(start_exiting_program(started, dir)) << c.name;
        platform::Process& exiting = started.list[0];
        for (int i = 0; i < c.starts; ++i) {
            if (i > 0) std::this_thread::sleep_for(300ms);
            ASSERT_TRUE(start({test::built_program("mirevolt")})) << c.name;
        }
        std::this_thread::sleep_for(2s);
        for (std::size_t i = 1; i < started.list.size(); ++i) {
            EXPECT_EQ(started.list[i].try_wait(), std::nullopt) << c.name << ", start " << i
                                                               << ": it neither handed over nor gave up";
        }
        EXPECT_FALSE(test::log_has("] Mirevolt iniciado\n")) << c.name << ": the starts wait for the end before anything else";
        EXPECT_EQ(exiting.try_wait(), std::nullopt) << c.name << ": the exit still waits for its save";
        EXPECT_TRUE(test::wait_until([&] { return boxes_saying(started, kWaitingForEarlierExit) > 0; }))
            << c.name << ": the wait is told";
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(boxes_saying(started, kWaitingForEarlierExit), 1u) << c.name;

        test::write_text(dir.file("release"), "");
        EXPECT_EQ(exiting.wait_for(60s), 0) << c.name;
        std::size_t running = 0;
        ASSERT_TRUE(test::wait_until(
            [&] {
                for (std::size_t i = 1; i < started.list.size(); ++i) {
                    if (program_window_of(started.list[i].pid())) running = i;
                }
                return running != 0;
            },
            60s))
            << c.name << ": a start runs as the program, its window open";
        const auto appeared = std::chrono::steady_clock::now();
        for (std::size_t i = 1; i < started.list.size(); ++i) {
            if (i == running) continue;
            EXPECT_EQ(started.list[i].wait_for(kHandOverBound), 0)
                << c.name << ", start " << i << ": handed over to the new program and ended";
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - appeared);
            EXPECT_LT(took, kHandOverBound) << c.name << ", start " << i;
        }
        EXPECT_EQ(started.list[running].try_wait(), std::nullopt) << c.name << ": one program runs, the new start";
        EXPECT_EQ(boxes_saying(started, kWaitingForEarlierExit), 0u) << c.name << ": the waiting box went";
        EXPECT_EQ(occurrences(test::read_text(log_path()), "] Mirevolt iniciado\n"), 1u) << c.name;

        ASSERT_TRUE(start({test::built_program("mirevolt"), "--minimized"})) << c.name;
        EXPECT_EQ(started.list.back().wait_for(30s), 0) << c.name << ": a later start hands over to it";
        EXPECT_EQ(started.list[running].try_wait(), std::nullopt) << c.name;
    }
}

// A start made while the exit waits for a long save: as long as that save moves on, the start waits for the end,
// however long (here well past its limit), and says so; then it runs. An exit that still answers but whose work
// stands still for the start's limit (shortened here from the program's 3 minutes) is a hung one: the start
// then tells the person, in a box, that the copy opened before is not answering, and ends with an error.
TEST(ExitWin, AStartWaitsForAnExitThatMovesOnAndGivesUpOnOneThatStandsStill) {
    constexpr auto kStillLimit = 6s;  // far below the exit's own 30 s, so the still exit is still waiting then
    struct Case {
        const char* name;
        bool moving;
    } cases[] = {
        {"an exit whose save moves on", true},
        {"an exit whose save stands still", false},
    };
    for (const Case& c : cases) {
        test::ScopedAppEnv env;
        test::TempDir dir;
        Started started;
        if (c.moving) test::write_text(dir.file("moving"), "");
        ASSERT_TRUE(start_exiting_program(started, dir)) << c.name;
        platform::Process& exiting = started.list[0];
        const auto asked = std::chrono::steady_clock::now();
        const std::string limit_ms = std::to_string(std::chrono::milliseconds(kStillLimit).count());
        ASSERT_TRUE(started.start({test::built_program("mirevolt")}, {{"MIREVOLT_EXIT_STILL_LIMIT_MS", limit_ms}}))
            << c.name;
        platform::Process& start = started.list[1];
        EXPECT_TRUE(test::wait_until([&] { return boxes_saying(started, kWaitingForEarlierExit) == 1; }))
            << c.name << ": the wait is told";

        if (c.moving) {
            bool gave_up = false;
            while (std::chrono::steady_clock::now() - asked < 3 * kStillLimit) {
                gave_up = gave_up || boxes_saying(started, kEarlierCopyNotAnswering) > 0 || start.try_wait().has_value();
                std::this_thread::sleep_for(200ms);
            }
            EXPECT_FALSE(gave_up) << c.name;
            EXPECT_EQ(exiting.try_wait(), std::nullopt) << c.name << ": the exit still waits for its save";
            test::write_text(dir.file("release"), "");
            EXPECT_EQ(exiting.wait_for(60s), 0) << c.name;
            EXPECT_TRUE(test::wait_until([&] { return program_window_of(start.pid()) != nullptr; }, 60s))
                << c.name << ": the start runs as the program, its window open";
            EXPECT_EQ(boxes_saying(started, kWaitingForEarlierExit), 0u) << c.name << ": the waiting box went";
            EXPECT_EQ(boxes_saying(started, kEarlierCopyNotAnswering), 0u) << c.name;
            EXPECT_FALSE(test::log_has("início recusado")) << c.name;
            continue;
        }
        ASSERT_TRUE(test::wait_until([&] { return boxes_saying(started, kEarlierCopyNotAnswering) == 1; }, 60s))
            << c.name << ": exit code " << start.try_wait().value_or(-1);
        EXPECT_GE(std::chrono::steady_clock::now() - asked, kStillLimit) << c.name << ": given up only after the limit";
        EXPECT_EQ(boxes_saying(started, kWaitingForEarlierExit), 0u) << c.name << ": the waiting box went";
        EXPECT_TRUE(test::log_has("] início recusado: o Mirevolt aberto antes está encerrando sem avançar há 6 s\n"))
            << test::read_text(log_path());
        EXPECT_EQ(exiting.try_wait(), std::nullopt) << c.name << ": the start ended nothing";
        test::press_ok(test::alert_boxes_of(start.pid()).at(0));
        EXPECT_EQ(start.wait_for(30s), kCannotRunExitCode) << c.name;
        test::write_text(dir.file("release"), "");
        EXPECT_EQ(exiting.wait_for(60s), 0) << c.name;
    }
}

}  // namespace
}  // namespace mv

namespace mv {
namespace {

// The limit on an exit that stands still, shortened from the program's 3 minutes; the exit's progress is asked
// with a 2 s timeout.
constexpr auto kShortStillLimit = 2s;

// A start made while a copy exits: when that copy's answers about its progress come too late to tell (a busy
// machine) while its exit moves on, say it cannot tell, or tell one figure read ever longer ago (its reader stopped
// between two readings), the start keeps waiting, its box up, however long that takes (here three times the still limit after
// its box is up); an exit that answers in time with the same figure read afresh for the limit is a hung one, told
// in the not-answering box, and the start ends with an error.
TEST(ExitWin, AnExitWhoseAnswersComeLateIsNeverCalledNotAnswering) {
    struct Case {
        const char* how;
        bool gives_up;
    } cases[] = {
        {"exiting-late", false},
        {"exiting-unknown", false},
        {"exiting-stopped-reader", false},
        {"exiting-still", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        test::ScopedAppEnv env;
        test::TempDir dir;
        Started started;
        ASSERT_TRUE(start_exiting_stand_in(started, dir, c.how));
        const auto asked = std::chrono::steady_clock::now();
        const std::string limit_ms = std::to_string(std::chrono::milliseconds(kShortStillLimit).count());
        ASSERT_TRUE(started.start({test::built_program("mirevolt")}, {{"MIREVOLT_EXIT_STILL_LIMIT_MS", limit_ms}}));
        platform::Process& start = started.list[1];
        EXPECT_TRUE(test::wait_until([&] { return boxes_saying(started, kWaitingForEarlierExit) == 1; }))
            << "the wait is told";
        if (!c.gives_up) {
            // Counted from the first refusal's box, not from the start: a start under Wine takes seconds to get there.
            const auto told = std::chrono::steady_clock::now();
            bool gave_up = false;
            while (!gave_up && std::chrono::steady_clock::now() - told < 3 * kShortStillLimit) {
                gave_up = boxes_saying(started, kEarlierCopyNotAnswering) > 0 || start.try_wait().has_value();
                std::this_thread::sleep_for(200ms);
            }
            EXPECT_FALSE(gave_up) << test::read_text(log_path());
            EXPECT_EQ(boxes_saying(started, kWaitingForEarlierExit), 1u);
            EXPECT_FALSE(test::log_has("início recusado"));
            continue;
        }
        ASSERT_TRUE(test::wait_until([&] { return boxes_saying(started, kEarlierCopyNotAnswering) == 1; }, 60s))
            << "exit code " << start.try_wait().value_or(-1);
        EXPECT_GE(std::chrono::steady_clock::now() - asked, kShortStillLimit) << "given up only after the limit";
        EXPECT_TRUE(test::log_has("] início recusado: o Mirevolt aberto antes está encerrando sem avançar há 2 s\n"))
            << test::read_text(log_path());
        test::press_ok(test::alert_boxes_of(start.pid()).at(0));
        EXPECT_EQ(start.wait_for(30s), kCannotRunExitCode);
    }
}

// A copy in its exit answers a start's question about its progress at once, from a figure read on a thread of its
// own: while a reading takes long (here held until released) the answer is "unknown", never late, and once the
// readings end the figures they read are told, moving on.
TEST(ExitWin, AnExitingCopyAnswersAtOnceWhileItsProgressReadingIsHeld) {
    test::ScopedAppEnv env;
    test::TempDir dir;
    Started started;
    {
        test::ScopedEnv role(kSlowReadingHolderVariable, dir.path());
        ASSERT_TRUE(started.start({test::built_program("mirevolt_win_tests")}));
    }
    ASSERT_TRUE(test::wait_until([&] { return platform::is_file(dir.file("ready")); }, 60s))
        << "exit code " << started.list[0].try_wait().value_or(-1);
    HWND window = nullptr;
    for (HWND parent : {HWND_MESSAGE, HWND(nullptr)}) {  // Wine at times makes it an ordinary hidden window
        for (HWND w = nullptr; !window && (w = FindWindowExW(parent, w, L"MirevoltInstanceWindow", nullptr));) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == started.list[0].pid()) window = w;
        }
    }
    ASSERT_NE(window, nullptr);
    constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
    // Far above a busy machine's moment to answer; a reading on the window thread would never answer here.
    auto ask = [&]() -> std::optional<std::uint64_t> {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(window, WM_APP + 1, 0, 0, SMTO_ABORTIFHUNG, 10000, &result)) return std::nullopt;
        return static_cast<std::uint64_t>(result);
    };
    EXPECT_EQ(ask(), std::optional<std::uint64_t>(kUnknown)) << "answered, the progress unknown";
    test::write_text(dir.file("release"), "");
    std::optional<std::uint64_t> first;
    ASSERT_TRUE(test::wait_until([&] {
        first = ask();
        return first && *first != kUnknown;
    }));
    EXPECT_TRUE(test::wait_until([&] {
        const auto later = ask();
        return later && *later != kUnknown && *later != *first;
    })) << "the figure moves on";
}

// The waiting box closed by the person, then the program started again while the exit still waits: the new
// start shows its own box (the first start waits on, hidden), rather than nothing at all. Whether a box is up is
// told by who holds the claim, not by whether its name is open somewhere: another start may have it open that very
// moment to look (here the test holds it open), which puts no box up.
TEST(ExitWin, AfterTheWaitingBoxIsClosedTheNextStartShowsItsOwn) {
    struct Case {
        const char* name;
        bool claim_looked_at;  // the claim's name held open, unowned, while the next start comes
    } cases[] = {
        {"nobody else at the claim", false},
        {"another start looking at the claim", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedAppEnv env;
        test::TempDir dir;
        Started started;
        ASSERT_TRUE(start_exiting_stand_in(started, dir, "exiting-moving"));
        ASSERT_TRUE(started.start({test::built_program("mirevolt")}));
        platform::Process& first = started.list[1];
        std::vector<HWND> boxes;
        ASSERT_TRUE(test::wait_until([&] { return !(boxes = test::alert_boxes_of(first.pid())).empty(); }))
            << "exit code " << first.try_wait().value_or(-1);
        EXPECT_EQ(test::alert_text(boxes[0]), kWaitingForEarlierExit);
        test::press_ok(boxes[0]);
        ASSERT_TRUE(test::wait_until([&] { return !IsWindow(boxes[0]); })) << "the box is closed";

        HANDLE looking = nullptr;
        if (c.claim_looked_at) {
            looking = CreateMutexW(nullptr, FALSE, L"Local\\Mirevolt-waiting-notice");
            ASSERT_NE(looking, nullptr);
        }
        ASSERT_TRUE(started.start({test::built_program("mirevolt")}));
        platform::Process& again = started.list[2];
        EXPECT_TRUE(test::wait_until([&] { return !(boxes = test::alert_boxes_of(again.pid())).empty(); }, 20s))
            << "exit code " << again.try_wait().value_or(-1);
        if (looking) CloseHandle(looking);
        if (!boxes.empty()) {
            EXPECT_EQ(test::alert_text(boxes[0]), kWaitingForEarlierExit);
        }
        EXPECT_EQ(first.try_wait(), std::nullopt) << "the first start waits on";
        EXPECT_EQ(boxes_saying(started, kWaitingForEarlierExit), 1u);
    }
}

}  // namespace
}  // namespace mv
