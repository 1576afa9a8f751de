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
#include "main/startup.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/win32/session_block.h"
#include "platform/win32/tray_hooks.h"
#include "platform/win32/utf16.h"
#include "support/clip_support.h"
#include "support/test_support.h"
#include "tray/tray.h"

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
// from another thread as a page command does.
TEST(ExitWin, TheSessionsEndIsHeldExactlyWhileARecordingOrASaveRuns) {
    enum class Work { recording, save };
    for (Work work : {Work::recording, Work::save}) {
        const char* name = work == Work::recording ? "a manual recording" : "a clip being saved";
        test::ScopedAppEnv env;
        BlockReasons reasons;
        EmptySession session;
        test::RecordingApp app;
        HeldSave save;
        save.install();
        if (work == Work::recording) *save.release = true;

        std::optional<std::string> before, during, after;
        bool ended = false;
        std::thread worker;
        shell::Handlers handlers;
        handlers.session_end_reason = kSessionEndReason;
        handlers.on_start = [&]() -> Status {
            worker = std::thread([&] {
                HWND session_window = own_window(L"MirevoltSession");
                ASSERT_NE(session_window, nullptr);
                before = reasons.query(session_window);
                if (work == Work::recording) {
                    shell::post([&] { run_action(app.app(), Action::ToggleRecording); });
                } else {
                    start_save_clip(app.app());
                }
                test::wait_until([&] { return reasons.query(session_window).has_value(); }, 10s);
                during = reasons.query(session_window);
                if (work == Work::recording) {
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

// The exit from the tray and from closing the window (close_to_tray off) waits for a save under way. The
// window thread goes on answering meanwhile (a hung window would be offered to the user to end, losing
// the save), the tray's menu still works, though its entries that would start work (a recording, a save)
// are refused, the icon says the program is finishing a save, and once the save is done the program
// ends with code 0 and takes its icon away.
TEST(ExitWin, AnExitWaitingForASaveKeepsTheWindowThreadAnsweringAndTakesTheIconAway) {
    enum class Way { tray_quit, close_window };
    for (Way way : {Way::tray_quit, Way::close_window}) {
        const char* name = way == Way::tray_quit ? "Sair completamente" : "closing the window";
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
        bool mic_toggled = false, ended_early = true;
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
                ASSERT_TRUE(test::wait_until([&] { return save.reached->load(); }));
                HWND tray = own_window(L"MirevoltTray");
                ASSERT_NE(tray, nullptr);
                if (way == Way::tray_quit) {
                    PostMessageW(tray, WM_COMMAND, 9, 0);  // "Sair completamente"
                } else {
                    PostMessageW(own_window(L"MirevoltWindow"), WM_CLOSE, 0, 0);
                }
                ASSERT_TRUE(test::wait_until([&] { return area.tip() != kProductName && !area.tip().empty(); }, 10s))
                    << "the exit's wait has begun";
                tip_while_waiting = area.tip();
                std::this_thread::sleep_for(200ms);  // well inside the wait, not at its first step

                const auto asked = std::chrono::steady_clock::now();
                DWORD_PTR result = 0;
                answered = SendMessageTimeoutW(tray, WM_NULL, 0, 0, SMTO_BLOCK, 1000, &result) != 0;
                answer_time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
                const bool mic_before = app.state().runtime.with([](RuntimeState& r) { return r.mic_in_recording; });
                SendMessageTimeoutW(tray, WM_COMMAND, 5, 0, SMTO_BLOCK, 5000, &result);  // the microphone entry
                mic_toggled = app.state().runtime.with([](RuntimeState& r) { return r.mic_in_recording; }) != mic_before;
                SendMessageTimeoutW(tray, WM_COMMAND, 3, 0, SMTO_BLOCK, 5000, &result);  // the recording entry
                SendMessageTimeoutW(tray, WM_COMMAND, 2, 0, SMTO_BLOCK, 5000, &result);  // the save entry
                recording_started = manual_recording_registered();
                ended_early = test::log_has("] Mirevolt encerrado\n");
                *save.release = true;
            });
            return {};
        };
        EXPECT_EQ(shell::run(std::move(handlers)), 0) << name;
        worker.join();
        platform::win32::reset_tray();

        EXPECT_TRUE(answered) << name;
        EXPECT_LT(answer_time, 1000ms) << name;
        EXPECT_TRUE(mic_toggled) << name << ": the tray's menu answers during the wait";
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

}  // namespace
}  // namespace mv
