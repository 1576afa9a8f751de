#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "actions/feedback.h"
#include "app.h"
#include "capture/manual_recording.h"
#include "log.h"
#include "main/startup.h"
#include "platform/autostart.h"
#include "platform/exit_wait.h"
#include "platform/fs.h"
#include "platform/thread.h"
#include "state/state.h"
#include "support/test_support.h"

namespace mv {
namespace {

using platform::shell::RunEvent;
using platform::shell::RunEventKind;
using platform::shell::WindowSpec;

int count_lines_with(const std::string& needle) {
    const std::string text = test::read_text(log_path());
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(StartMode, OnlyTheExactArgumentCounts) {
    struct Case {
        std::vector<std::string> args;
        bool minimized;
    };
    const Case cases[] = {
        {{"mirevolt.exe"}, false},
        {{"mirevolt.exe", "--minimized"}, true},
        {{"mirevolt.exe", "x", "--minimized", "y"}, true},
        {{"mirevolt.exe", "--Minimized"}, false},
        {{"mirevolt.exe", "--minimized=1"}, false},
        {{"mirevolt.exe", " --minimized"}, false},
        {{"mirevolt.exe", "--minimize"}, false},
        {{"mirevolt.exe", "--minimized\xef\xbf\xbd"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_minimized(c.args), c.minimized) << testing::PrintToString(c.args);
}

TEST(OrphanSweep, PathsMatchComponentByComponent) {
    EXPECT_TRUE(same_path_components("/opt/mv/ffmpeg", "/opt/mv/ffmpeg"));
    EXPECT_TRUE(same_path_components("/opt//mv/ffmpeg", "/opt/mv/ffmpeg"));
    EXPECT_FALSE(same_path_components("/opt/mv/ffmpeg", "/opt/mv/FFmpeg"));
    EXPECT_FALSE(same_path_components("/opt/mv/ffmpeg", "/opt/mv2/ffmpeg"));
    EXPECT_FALSE(same_path_components("/opt/mv/ffmpeg", "/opt/mv/ffmpeg/x"));
}

TEST(OrphanSweep, OnlyArgumentsInsideTheBufferFolderNameIt) {
    const std::string folder = platform::path_join(platform::path_join("base", "100% cheio"), "mirevolt-buffer");
    const auto inside = [&](const std::string& leaf) { return platform::path_join(folder, leaf); };
    const std::string sibling =
        platform::path_join(platform::path_join("base", "100% cheio"), "mirevolt-buffer2") + "/seg%03d.ts";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool names;
    };
    const Case cases[] = {
        {"the video segments, with the folder's percent doubled",
         {"ffmpeg", "-f", "segment", platform::path_join(platform::path_join("base", "100%% cheio"), "mirevolt-buffer") +
                                          std::string(1, platform::kPathSep) + "seg%03d.ts"},
         true},
        {"a file in the folder, as written", {"ffmpeg", "-i", inside("ffmpeg.log")}, true},
        {"a file in a folder below it", {"ffmpeg", inside(platform::path_join("mirevolt-rec", "video.ts"))}, true},
        {"the folder alone is no output in it", {"ffmpeg", folder}, false},
        {"a sibling whose name starts the same", {"ffmpeg", sibling}, false},
        {"another program's buffer folder", {"ffmpeg", platform::path_join(platform::path_join("other", "mirevolt-buffer"), "seg%03d.ts")}, false},
        {"the program's own path does not count", {inside("ffmpeg"), "-version"}, false},
        {"no arguments", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(arguments_name_folder(c.args, folder), c.names) << c.name;
    EXPECT_FALSE(arguments_name_folder({"ffmpeg", inside("seg000.ts")}, "")) << "no folder names nothing";
}

// A shell that records what the program asks of it.
struct FakeShell {
    bool window = false;
    bool create_fails = false;
    platform::shell::WebViewMissing missing = platform::shell::WebViewMissing::nothing;
    std::vector<std::string> calls;
    std::optional<WindowSpec> created;
    std::optional<int> exit_code;
    std::vector<std::string> alerts;  // "title: text"

    ShellServices services() {
        ShellServices s;
        s.window_exists = [this](const std::string&) { return window; };
        s.window_unminimize = [this](const std::string& l) { calls.push_back("unminimize " + l); return Status{}; };
        s.window_show = [this](const std::string& l) { calls.push_back("show " + l); return Status{}; };
        s.window_focus = [this](const std::string& l) { calls.push_back("focus " + l); return Status{}; };
        s.create_window = [this](const WindowSpec& spec) -> Status {
            if (create_fails) return make_error("sem WebView2");
            created = spec;
            return {};
        };
        s.web_view_missing = [this] { return missing; };
        s.emit = [this](const std::string& e, const std::string& p) { calls.push_back(e + " " + p); return Status{}; };
        s.request_exit = [this](int code) { exit_code = code; return true; };
        s.show_alert = [this](const std::string& t, const std::string& text) { alerts.push_back(t + ": " + text); };
        return s;
    }
};

TEST(MainWindow, CreatedWithItsAddressTitleAndSizes) {
    for (auto route : {std::optional<std::string>(), std::optional<std::string>("mixer")}) {
        FakeShell shell;
        App app(shell.services());
        open_main_window(app, route);
        ASSERT_TRUE(shell.created);
        EXPECT_EQ(shell.created->label, "main");
        EXPECT_EQ(shell.created->url, route ? "index.html#mixer" : "index.html");
        EXPECT_EQ(shell.created->title, "Mirevolt");
        EXPECT_EQ(std::make_pair(shell.created->width, shell.created->height), std::make_pair(1180, 760));
        EXPECT_EQ(std::make_pair(shell.created->min_width, shell.created->min_height), std::make_pair(560, 480));
        EXPECT_TRUE(shell.calls.empty());
    }
}

TEST(MainWindow, ExistingWindowComesBackAndGetsTheRouteOnlyByEvent) {
    FakeShell shell;
    shell.window = true;
    App app(shell.services());
    open_main_window(app, std::nullopt);
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
    shell.calls.clear();
    open_main_window(app, "settings");
    EXPECT_EQ(shell.calls,
              (std::vector<std::string>{"unminimize main", "show main", "focus main", "navigate \"settings\""}));
    EXPECT_FALSE(shell.created);
}

TEST(MainWindow, FailedCreationIsLogged) {
    test::ScopedAppEnv env;
    FakeShell shell;
    shell.create_fails = true;
    App app(shell.services());
    open_main_window(app, std::nullopt);
    EXPECT_NE(test::read_text(log_path()).find("] falha ao abrir janela: sem WebView2\n"), std::string::npos);
}

// Without the web view no window ever opens: each try is logged, and each time the person asks for the
// window (the start, the tray, a second start) they are told why and what to do, as an alert that needs no
// notification: get the runtime when the system lacks it, reinstall when the program's own loader is
// missing. A window that fails for another reason tells nothing.
TEST(MainWindow, WithoutTheWebViewThePersonIsToldAtEveryOpen) {
    using platform::shell::WebViewMissing;
    const FeedbackServices saved = feedback();
    std::vector<std::string> notified;
    feedback().notify = [&](App&, const std::string& message) { notified.push_back(message); };
    struct Restore {
        const FeedbackServices& saved;
        ~Restore() { feedback() = saved; }
    } restore{saved};

    {
        test::ScopedAppEnv env;
        FakeShell other_failure;
        other_failure.create_fails = true;
        App elsewhere(other_failure.services());
        open_main_window(elsewhere, std::nullopt);
        EXPECT_TRUE(other_failure.alerts.empty());
    }

    struct Case {
        WebViewMissing missing;
        std::string told;
    } cases[] = {
        {WebViewMissing::runtime,
         "Mirevolt: O Mirevolt precisa do Microsoft Edge WebView2 Runtime para abrir a janela. Baixe-o da Microsoft "
         "em https://developer.microsoft.com/microsoft-edge/webview2/ (\"Evergreen Bootstrapper\"), instale-o e abra "
         "o Mirevolt de novo."},
        {WebViewMissing::program_files,
         "Mirevolt: O Mirevolt n\xC3\xA3o consegue abrir a janela porque faltam arquivos do programa "
         "(WebView2Loader.dll n\xC3\xA3o est\xC3\xA1 na pasta do Mirevolt). Reinstale o Mirevolt."},
    };
    for (const Case& c : cases) {
        test::ScopedAppEnv env;
        FakeShell shell;
        shell.create_fails = true;
        shell.missing = c.missing;
        App app(shell.services());
        open_main_window(app, std::nullopt);  // the start
        open_main_window(app, "mixer");       // the tray
        open_main_window(app, std::nullopt);  // a second start
        EXPECT_EQ(count_lines_with("] falha ao abrir janela: sem WebView2\n"), 3) << c.told;
        EXPECT_EQ(shell.alerts, std::vector<std::string>(3, c.told));
    }
    EXPECT_TRUE(notified.empty()) << "told whatever the notification setting, not as a notification";
}

TEST(MainWindow, SecondStartOpensTheWindowWithoutARoute) {
    FakeShell shell;
    shell.window = true;
    App app(shell.services());
    on_second_instance(app, {"mirevolt.exe", "--minimized"}, "C:\\");
    EXPECT_EQ(shell.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
}

// Every explicit end is settled in one place, the explicit exit request (the tray's quit, a closed window
// and SIGINT/SIGTERM all come as one), and the session's end: a running recording is asked to stop there.
TEST(RunEvents, Table) {
    struct Case {
        const char* name;
        RunEventKind kind;
        std::optional<int> code;
        bool close_to_tray;
        bool prevented;
        std::optional<int> exit_asked;
        bool logs_end;
        bool settles;
    };
    const Case cases[] = {
        {"exit logs the end", RunEventKind::exit, std::nullopt, true, false, std::nullopt, true, false},
        {"last window closed stays in tray", RunEventKind::exit_requested, std::nullopt, true, true, std::nullopt, false,
         false},
        {"explicit exit settles and goes ahead", RunEventKind::exit_requested, 0, false, false, std::nullopt, false, true},
        {"exit for a lost display settles too", RunEventKind::exit_requested, 1, false, false, std::nullopt, false, true},
        {"close with close_to_tray on", RunEventKind::close_requested, std::nullopt, true, false, std::nullopt, false,
         false},
        {"close with close_to_tray off asks for the exit", RunEventKind::close_requested, std::nullopt, false, false, 0,
         false, false},
        {"session ending settles and leaves the end to the shell", RunEventKind::session_ending, std::nullopt, true,
         false, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        test::ScopedAppEnv env;
        FakeShell shell;
        App app(shell.services());
        Settings settings;
        settings.general.close_to_tray = c.close_to_tray;
        app.manage(std::make_shared<AppState>(settings, initial_runtime(true, true)));
        // A recording's stop request in its slot, as a running recording holds it.
        const auto stop = std::make_shared<std::atomic<bool>>(false);
        manual_recording_slot().with([&](ManualRecordingSlot& slot) { slot.stop = stop; });
        RunEvent event;
        event.kind = c.kind;
        event.exit_code = c.code;
        event.window_label = "main";
        on_run_event(app, event);
        manual_recording_slot().with([](ManualRecordingSlot& slot) { slot = ManualRecordingSlot{}; });
        EXPECT_EQ(event.prevent_exit, c.prevented) << c.name;
        EXPECT_EQ(shell.exit_code, c.exit_asked) << c.name;
        EXPECT_EQ(test::read_text(log_path()).find("] Mirevolt encerrado\n") != std::string::npos, c.logs_end) << c.name;
        EXPECT_EQ(stop->load(), c.settles) << c.name;
    }
}

// The background threads are detached and nobody waits for them: an exception escaping one must
// end that thread only, never the program, and leave a trace in the log.
TEST(BackgroundThreads, AnEscapingExceptionEndsOnlyItsThreadAndIsLogged) {
    struct Case {
        std::string name;
        std::function<void()> body;
        std::string logged;
    };
    const Case cases[] = {
        {"manual-recording", [] { throw std::runtime_error("canal fechado"); },
         "] thread manual-recording encerrada por exce\xc3\xa7\xc3\xa3o: canal fechado\n"},
        {"", [] { throw 42; }, "] thread sem nome encerrada por exce\xc3\xa7\xc3\xa3o: exce\xc3\xa7\xc3\xa3o desconhecida\n"},
    };
    for (const auto& c : cases) {
        test::ScopedAppEnv env;
        ASSERT_TRUE(platform::spawn_thread(c.name, 0, c.body).ok()) << c.name;
        EXPECT_TRUE(test::wait_until([&] { return test::log_has(c.logged); })) << c.name;
    }
    test::ScopedAppEnv env;
    bool after = false;
    ASSERT_TRUE(platform::run_on_thread_and_wait(0, [] { throw std::runtime_error("contexto"); }).ok());
    ASSERT_TRUE(platform::run_on_thread_and_wait(0, [&] { after = true; }).ok());
    EXPECT_TRUE(after) << "the program goes on after a thread it waited for threw";
}

// A start waiting for an exit counts the exit's still time from the answers it got in time. An answer that came
// too late to carry a figure (a busy machine) is progress unknown: neither standing still nor moving on.
TEST(ExitWait, OnlyTheSameFigureToldInTimeCountsAsStandingStill) {
    using std::chrono::milliseconds;
    struct Answer {
        int at_ms;
        std::optional<std::uint64_t> figure;  // nothing: late
    };
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        int still_ms;
    };
    // Every answer 2.5 s late for 200 s, while the exit moves on the whole time.
    std::vector<Answer> late_for_long;
    for (int at = 0; at <= 200000; at += 2600) late_for_long.push_back({at, std::nullopt});
    std::vector<Answer> still_for_long;
    for (int at = 0; at <= 200000; at += 100) still_for_long.push_back({at, 7});
    const Case cases[] = {
        {"the same figure in time", {{0, 7}, {100, 7}, {1100, 7}}, 1100},
        {"a new figure starts the count again", {{0, 7}, {1000, 7}, {1100, 8}, {1300, 8}}, 200},
        {"every answer late", late_for_long, 0},
        {"the same figure in time for 200 s", still_for_long, 200000},
        {"the time around a late answer does not count",
         {{0, 7}, {1000, 7}, {3100, std::nullopt}, {3200, 7}, {3500, 7}},
         1300},
        {"late first, then the same figure", {{0, std::nullopt}, {2100, 7}, {2200, 7}}, 100},
        {"a new figure after a late answer", {{0, 7}, {5000, 7}, {7100, std::nullopt}, {7200, 9}, {7300, 9}}, 100},
    };
    for (const Case& c : cases) {
        platform::ExitStillness stillness(std::chrono::hours(1));
        const auto start = platform::ExitStillness::Clock::time_point{};
        for (const Answer& a : c.answers) {
            // Each figure read just before it is told.
            const auto at = start + milliseconds(a.at_ms);
            std::optional<platform::ProgressFigure> figure;
            if (a.figure) figure = platform::ProgressFigure{*a.figure, at};
            stillness.answered(at, figure);
        }
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(stillness.still()), milliseconds(c.still_ms)) << c.name;
    }
}

// A figure is counted by when it was read, not by when it was told: the same reading told again (its reader stopped
// between readings) adds nothing, and one read longer than the still limit ago is unknown. Two readings of the same
// figure count the time between them, however late each was told.
TEST(ExitWait, AFigureCountsFromWhenItWasReadAndAnOldOneIsUnknown) {
    using std::chrono::milliseconds;
    constexpr auto kLimit = milliseconds(20000);
    struct Answer {
        int at_ms;
        std::optional<int> read_ms;  // nothing: late or unknown; the figure is always 7
    };
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        int still_ms;
    };
    // The reader stopped at 1 s: its last reading told every 100 ms for 60 s.
    std::vector<Answer> stopped_reader{{0, 0}, {500, 500}, {1000, 1000}};
    for (int at = 1100; at <= 60000; at += 100) stopped_reader.push_back({at, 1000});
    // Read every 500 ms, each told 2 s after its reading.
    std::vector<Answer> told_late;
    for (int read = 0; read <= 30000; read += 500) told_late.push_back({read + 2000, read});
    const Case cases[] = {
        {"a stopped reader's last figure", stopped_reader, 1000},
        {"readings told late", told_late, 30000},
        {"the reader goes on after a stop", {{0, 0}, {5000, 0}, {19000, 0}, {19100, 19050}}, 19050},
        {"a figure older than the limit", {{0, 0}, {1000, 1000}, {25000, 2000}, {25100, 25050}}, 1000},
        {"told again in a different order", {{0, 1000}, {100, 900}, {200, 1200}}, 200},
    };
    for (const Case& c : cases) {
        platform::ExitStillness stillness(kLimit);
        const auto start = platform::ExitStillness::Clock::time_point{} + std::chrono::hours(1);
        for (const Answer& a : c.answers) {
            std::optional<platform::ProgressFigure> figure;
            if (a.read_ms) figure = platform::ProgressFigure{7, start + milliseconds(*a.read_ms)};
            stillness.answered(start + milliseconds(a.at_ms), figure);
        }
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(stillness.still()), milliseconds(c.still_ms)) << c.name;
    }
}

// The exiting program's figure is read on a thread of its own, so that it answers at once however long a reading
// takes: with the last figure read, or unknown before the first one and while a reading is late.
TEST(ExitWait, TheKeptFigureAnswersAtOnceWhileAReadingIsHeld) {
    // Owned by the reader too: its thread ends only after the reading under way.
    struct Reader {
        std::atomic<bool> hold{true}, reading{false};
        std::atomic<std::uint64_t> next{1};
        std::atomic<std::thread::id> thread{};
    };
    auto reader = std::make_shared<Reader>();
    platform::KeptProgress kept(
        [reader]() -> std::uint64_t {
            reader->thread = std::this_thread::get_id();
            reader->reading = true;
            while (reader->hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            reader->reading = false;
            return reader->next.load();
        },
        std::chrono::milliseconds(10), std::chrono::milliseconds(50));
    ASSERT_TRUE(test::wait_until([&] { return reader->reading.load(); }));
    EXPECT_FALSE(kept.latest()) << "nothing read yet";
    reader->hold = false;
    const auto value = [&]() -> std::optional<std::uint64_t> {
        const auto figure = kept.latest();
        if (!figure) return std::nullopt;
        return figure->value;
    };
    ASSERT_TRUE(test::wait_until([&] { return value() == 1u; }));
    EXPECT_NE(reader->thread.load(), std::this_thread::get_id());

    // A reading held past the lateness: unknown, until it ends with its new figure.
    reader->hold = true;
    reader->next = 2;
    ASSERT_TRUE(test::wait_until([&] { return !kept.latest(); }));
    EXPECT_TRUE(reader->reading.load());
    reader->hold = false;
    EXPECT_TRUE(test::wait_until([&] { return value() == 2u; }));
}

TEST(Autostart, AnUnreadableProgramPathRegistersNothing) {
    test::ScopedAppEnv env;
    FakeShell shell;
    App app(shell.services());
    AutostartService service;
    service.entry = {"MirevoltTesteSemCaminho", "", {kMinimizedArg}, env.dir().file("data")};
    app.manage(std::make_shared<AutostartService>(service));

    apply_autostart(app, true);
    EXPECT_TRUE(test::log_has("autostart: caminho do programa indisponível"));
    auto enabled = platform::autostart_is_enabled(service.entry);
    ASSERT_TRUE(enabled.ok()) << enabled.error();
    EXPECT_FALSE(*enabled) << "nothing was registered";

    // Turning it off needs no program path.
    apply_autostart(app, false);
    EXPECT_EQ(count_lines_with("autostart: "), 1);
}

}  // namespace
}  // namespace mv
