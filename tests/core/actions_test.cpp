/*
 * Tests how run_action answers each action from a given runtime state and capture session. It
 * checks the sounds, notices, events and log lines given, the changes to the runtime and to the
 * global microphone flag, and the recording and save threads started. Sessions are put straight
 * into the global capture_session_slot by place_session. They must be removed with clear_session
 * once wait_threads has seen every save and manual recording end, or they would reach the next
 * case. The exit tests drive wait_while_moving against real file growth and child processes to
 * check when the exit's wait goes on and when it gives up, and the last test checks
 * action_from_name's exact names.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "actions/actions.h"
#include "capture/capture_loop.h"
#include "capture/manual_recording.h"
#include "capture/recording.h"
#include "capture/save_clip.h"
#include "capture/session.h"
#include "capture/work_progress.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "support/clip_support.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

// Selects which session place_session installs. none leaves the slot as it is. running and
// stopping give a session whose stop flag starts false or true. folder_blocked puts a plain file
// where the buffer folder goes, so nothing can be made inside it.
enum class SessionKind { none, running, stopping, folder_blocked };

void place_session(SessionKind kind, const test::TempDir& dir) {
    if (kind == SessionKind::none) return;
    // The recording folder the tests look for, mirevolt-buffer/mirevolt-rec, lies inside this
    // path.
    std::string buffer = dir.file("mirevolt-buffer");
    if (kind == SessionKind::folder_blocked) {
        test::write_text(buffer, "a file where the buffer folder should be");
    } else {
        // ASSERT_TRUE in a void helper returns only from the helper on failure; the failure is
        // still recorded for the running test.
        ASSERT_TRUE(platform::create_dirs(buffer));
    }
    // Shared between the session and stop_session, so both see the same flag; a stopping session
    // is one told to end before the action runs.
    auto stop = std::make_shared<std::atomic<bool>>(kind == SessionKind::stopping);
    // Assigning to the optional replaces any session already in the slot.
    capture_session_slot().with([&](std::optional<CaptureSession>& s) {
        s = CaptureSession{buffer, "Jogo", Recording{}, dir.file("clips"), stop, std::make_shared<ChildSlot>()};
    });
}

// Ends the current session the way the buffer's end does, by raising its stop flag; with no
// session it does nothing.
void stop_session() {
    capture_session_slot().with([](std::optional<CaptureSession>& s) {
        if (s) s->stop->store(true);
    });
}

// Empties the global slot so that a session from one case never reaches the next.
void clear_session() { capture_session_slot().with([](std::optional<CaptureSession>& s) { s.reset(); }); }

// Waits up to 60 s until every save and manual recording the actions started has ended, so the
// observations read afterwards are complete.
void wait_threads() {
    ASSERT_TRUE(test::wait_until([] { return saves_in_progress() == 0 && !manual_recording_registered(); }, 60s));
}

// Keeps only the event names, dropping whatever each event carries.
std::vector<std::string> event_names(const test::Observed& seen) {
    std::vector<std::string> out;
    for (const auto& e : seen.events) out.push_back(e.first);
    return out;
}

// The notice for a manual recording that ends with no game frame; the sessions placed here capture
// nothing, so the cases that let a recording end expect this text.
const std::string kEmpty = "Gravação não salva: A gravação ficou vazia (nenhum quadro do jogo foi capturado).";

// (state, action) -> (sounds, messages, events, state after), the threads an action starts included.
TEST(RunAction, EveryActionGivesItsSoundMessageEventsAndNewState) {
    // One case: the runtime and binding before the action, the session placed, the action, and
    // what must be seen and hold afterwards. In the second row the empty toggle_buffer binding is
    // put as it is into the refusal text, which leaves two spaces after Aperte.
    struct Row {
        const char* name;
        bool buffer_enabled, game_current, mic;
        std::string toggle_buffer_key;
        SessionKind session;
        Action action;
        bool stop_session_after;  // the buffer ends while the recording runs
        // Sound ids in the order played, compared exactly, as are the notices and event names
        // below.
        std::vector<int> sounds;
        std::vector<std::string> messages;
        std::vector<std::string> events;
        bool buffer_after, mic_after, recording_after;
        bool capture_gave_up = false;  // the last session gave up after failed runs
    } rows[] = {
        {"save refused: buffer off during a game", false, true, true, "F11", SessionKind::none, Action::SaveClip, false,
         {3}, {"Clipe não salvo: o replay buffer está desligado. Aperte F11 (ou use a bandeja) para ligar."}, {},
         false, true, false},
        {"save refused with an empty binding", false, true, true, "", SessionKind::none, Action::SaveClip, false,
         {3}, {"Clipe não salvo: o replay buffer está desligado. Aperte  (ou use a bandeja) para ligar."}, {},
         false, true, false},
        {"save refused: the capture failed and switched the buffer off", false, true, true, "F11", SessionKind::none,
         Action::SaveClip, false, {3},
         {"Clipe não salvo: a captura falhou e o replay buffer foi desligado. Aperte F11 (ou use a bandeja) para "
          "tentar de novo."},
         {}, false, true, false, true},
        {"buffer on again after the capture failed", false, true, true, "F11", SessionKind::none, Action::ToggleBuffer,
         false, {0}, {"Replay buffer: ativado"}, {"state-changed"}, true, true, false, true},
        {"save with the buffer off and no game: the thread reports", false, false, true, "F11", SessionKind::none,
         Action::SaveClip, false, {3}, {"Clipe não salvo: O replay buffer não está ativo. Abra um jogo autorizado."},
         {"state-changed"}, false, true, false},
        {"save without a session", true, true, true, "F11", SessionKind::none, Action::SaveClip, false,
         {3}, {"Clipe não salvo: O replay buffer não está ativo. Abra um jogo autorizado."}, {"state-changed"},
         true, true, false},
        {"microphone off", true, true, true, "F11", SessionKind::none, Action::ToggleMic, false,
         {1}, {"Microfone na gravação: desativado"}, {"state-changed"}, true, false, false},
        {"microphone on", true, true, false, "F11", SessionKind::none, Action::ToggleMic, false,
         {0}, {"Microfone na gravação: ativado"}, {"state-changed"}, true, true, false},
        {"buffer off", true, true, true, "F11", SessionKind::none, Action::ToggleBuffer, false,
         {1}, {"Replay buffer: desativado"}, {"state-changed"}, false, true, false},
        {"buffer on", false, true, true, "F11", SessionKind::none, Action::ToggleBuffer, false,
         {0}, {"Replay buffer: ativado"}, {"state-changed"}, true, true, false},
        {"recording without a session", true, true, true, "F11", SessionKind::none, Action::ToggleRecording, false,
         {3}, {"Gravação não iniciada: A gravação usa o replay buffer: abra um jogo e deixe o buffer ligado."},
         {"state-changed"}, true, true, false},
        {"recording in a stopping session starts, then ends by itself", true, true, true, "F11",
         SessionKind::stopping, Action::ToggleRecording, false,
         {0, 3}, {"Gravação iniciada. Aperte F9 de novo para parar e salvar.", kEmpty},
         {"state-changed", "state-changed"}, true, true, false},
        {"recording ended by the buffer's end", true, true, true, "F11", SessionKind::running,
         Action::ToggleRecording, true,
         {0, 3}, {"Gravação iniciada. Aperte F9 de novo para parar e salvar.", kEmpty},
         {"state-changed", "state-changed"}, true, true, false},
    };
    // The buffer's own capture is not this table's subject: without an FFmpeg, the buffer switched on
    // starts no session that would outlive the program of a row.
    struct NoCaptureFfmpeg {
        // Copied as a member before the constructor body replaces find_ffmpeg, so the destructor
        // restores the hooks as they were before this test, even when an assertion leaves the test
        // early.
        CaptureHooks saved = capture_hooks();
        // With no FFmpeg found, switching the buffer on starts no capture, so the toggle rows see
        // only the switch itself.
        NoCaptureFfmpeg() { capture_hooks().find_ffmpeg = [] { return std::optional<std::string>(); }; }
        ~NoCaptureFfmpeg() { capture_hooks() = saved; }
    } no_capture;
    // Every row gets its own folder, runtime and settings. The session slot and MIC_ENABLED are
    // global and are set here for each row.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        RuntimeState runtime;
        runtime.buffer_enabled = row.buffer_enabled;
        runtime.mic_in_recording = row.mic;
        runtime.capture_gave_up = row.capture_gave_up;
        // A game is current only when the row says so; without one, the buffer-off save row gets
        // the thread's report instead of the refusal.
        if (row.game_current) runtime.current_game = CurrentGame{"Jogo", "jogo.exe", "C:\\jogo.exe", 42, 1};
        Settings settings;
        settings.hotkeys.toggle_buffer = row.toggle_buffer_key;
        // The global microphone flag starts as the row's mic, and after the action it must follow
        // mic_in_recording.
        MIC_ENABLED.store(row.mic);
        // Records the sounds, notices, events and log lines the action gives, read back through
        // observed() and logged_containing().
        test::RecordingApp app(settings, runtime);
        // The start told slowly, as on a busy machine: a recording that ends at once still says so after.
        feedback().notify = [told = feedback().notify](App& a, const std::string& message) {
            if (message.starts_with("Gravação iniciada")) std::this_thread::sleep_for(300ms);
            told(a, message);
        };
        place_session(row.session, dir);

        run_action(app.app(), row.action);
        // For the row whose buffer ends mid-recording: wait until the start notice has been told,
        // and only then raise the session's stop flag, so the stop comes after the start.
        if (row.stop_session_after) {
            ASSERT_TRUE(test::wait_until([&] { return app.observed().notices.size() == 1; }));
            stop_session();
        }
        // Both come before reading anything: the threads may still add notices, sounds and events,
        // and the session must be gone before the next row.
        wait_threads();
        clear_session();

        const auto seen = app.observed();
        EXPECT_EQ(seen.sounds, row.sounds);
        EXPECT_EQ(seen.notices, row.messages);
        EXPECT_EQ(event_names(seen), row.events);
        // Each expected notice must also reach the log.
        for (const auto& m : row.messages) EXPECT_TRUE(app.logged_containing(m)) << m;
        const RuntimeState after = app.state().runtime.copy();
        EXPECT_EQ(after.buffer_enabled, row.buffer_after);
        EXPECT_EQ(after.mic_in_recording, row.mic_after);
        EXPECT_EQ(MIC_ENABLED.load(), row.mic_after);
        EXPECT_EQ(after.manual_recording, row.recording_after);
        // A capture_gave_up set before the action survives only a SaveClip. The ToggleBuffer row
        // that switches the buffer on again expects it cleared, and rows that start without it
        // expect it still unset.
        EXPECT_EQ(after.capture_gave_up, row.capture_gave_up && row.action == Action::SaveClip)
            << "only switching the buffer clears the failure";
        // No row leaves a recording folder behind, whether its recording was refused, never
        // started or ended.
        EXPECT_FALSE(platform::exists(dir.file("mirevolt-buffer/mirevolt-rec")));
    }
}

// The blocked buffer path makes the recording folder impossible to create. The start is refused at
// once, so there is no thread to wait for, and nothing is registered or marked as recording.
TEST(RunAction, ARecordingFolderThatCannotBeMadeRefusesTheStart) {
    test::TempDir dir;
    test::RecordingApp app;
    place_session(SessionKind::folder_blocked, dir);
    run_action(app.app(), Action::ToggleRecording);
    clear_session();
    const auto seen = app.observed();
    ASSERT_EQ(seen.notices.size(), 1u);
    // Only the prefix is fixed; whatever follows it is not checked.
    EXPECT_TRUE(seen.notices[0].starts_with("Gravação não iniciada: Não foi possível criar a pasta da gravação: "))
        << seen.notices[0];
    EXPECT_EQ(seen.sounds, std::vector<int>{3});
    EXPECT_EQ(event_names(seen), std::vector<std::string>{"state-changed"});
    EXPECT_FALSE(manual_recording_registered());
    EXPECT_FALSE(app.state().runtime.copy().manual_recording);
}

// The second press only asks the running recording to stop, and its thread is still saving. The
// recording therefore stays registered and marked, and a third press is refused rather than
// starting over it.
TEST(RunAction, ANewRecordingWaitsUntilThePreviousOneIsSaved) {
    test::TempDir dir;
    test::RecordingApp app;
    place_session(SessionKind::running, dir);

    run_action(app.app(), Action::ToggleRecording);  // starts
    run_action(app.app(), Action::ToggleRecording);  // stops at once; the thread still has its wait ahead
    EXPECT_TRUE(manual_recording_registered());
    EXPECT_TRUE(app.state().runtime.copy().manual_recording);
    run_action(app.app(), Action::ToggleRecording);  // refused: the first is still being saved
    // The first recording's folder still exists while its save is pending.
    EXPECT_TRUE(platform::is_dir(dir.file("mirevolt-buffer/mirevolt-rec")));
    wait_threads();
    clear_session();

    const auto seen = app.observed();
    // The order is start, stop, refusal, and then the first recording's empty end, since its
    // thread finishes only after the refusal.
    EXPECT_EQ(seen.notices,
              (std::vector<std::string>{
                  "Gravação iniciada. Aperte F9 de novo para parar e salvar.", "Parando a gravação e salvando…",
                  "Gravação não iniciada: a gravação anterior ainda está sendo salva. Tente de novo em alguns segundos.",
                  kEmpty}));
    // One sound per notice, in the same order.
    EXPECT_EQ(seen.sounds, (std::vector<int>{0, 1, 3, 3}));
    EXPECT_EQ(event_names(seen).size(), 4u);
    EXPECT_FALSE(app.state().runtime.copy().manual_recording);

    // Once it has ended, the next start is accepted again.
    app.clear();
    place_session(SessionKind::running, dir);
    run_action(app.app(), Action::ToggleRecording);
    // The new recording is ended by the buffer's end rather than a second press, and its thread is
    // waited for before the slot is emptied.
    stop_session();
    wait_threads();
    clear_session();
    EXPECT_EQ(app.observed().notices.front(), "Gravação iniciada. Aperte F9 de novo para parar e salvar.");
}

// F9 while the capture stands still on a full disk: the start says that nothing is recorded until
// there is room, with the same start cue; otherwise the plain start.
TEST(RunAction, ARecordingStartedDuringAFullDiskPauseSaysItWaitsForRoom) {
    // Each pass places its own session and marks it paused_for_full_disk or not before the action.
    // Binding F10 shows that the start text takes its key from the settings.
    for (const bool paused : {true, false}) {
        SCOPED_TRACE(paused ? "paused" : "capturing");
        test::TempDir dir;
        place_session(SessionKind::running, dir);
        capture_session_slot().with([&](std::optional<CaptureSession>& s) { s->paused_for_full_disk = paused; });
        Settings settings;
        settings.hotkeys.toggle_recording = "F10";
        test::RecordingApp app(settings, RuntimeState{});
        run_action(app.app(), Action::ToggleRecording);
        // Ends the recording so that wait_threads can return; only the first notice and the first
        // sound are checked.
        stop_session();
        wait_threads();
        clear_session();
        const auto seen = app.observed();
        ASSERT_FALSE(seen.notices.empty());
        EXPECT_EQ(seen.notices.front(),
                  paused ? "Gravação iniciada, à espera de espaço: a pasta do buffer está sem espaço em disco e nada "
                           "é gravado até haver espaço. Aperte F10 de novo para parar e salvar."
                         : "Gravação iniciada. Aperte F10 de novo para parar e salvar.");
        ASSERT_FALSE(seen.sounds.empty());
        EXPECT_EQ(seen.sounds.front(), 0);
    }
}

// Once the exit has begun (its settle marks the runtime), the actions that would start work are refused
// with their texts, whichever door they came through, and the microphone still switches.
TEST(RunAction, OnceTheExitHasBegunNothingNewStarts) {
    struct Row {
        Action action;
        // A non-empty refusal is also the error text run_action must return and the only notice
        // shown.
        std::string refusal;  // empty: the action runs
    } rows[] = {
        {Action::SaveClip, "Clipe não salvo: o Mirevolt está encerrando."},
        {Action::ToggleRecording, "Gravação não iniciada: o Mirevolt está encerrando."},
        {Action::ToggleBuffer, "Replay buffer não alterado: o Mirevolt está encerrando."},
        {Action::ToggleMic, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.action));
        test::TempDir dir;
        RuntimeState runtime;
        runtime.current_game = CurrentGame{"Jogo", "jogo.exe", "C:\\jogo.exe", 42, 1};
        // Marks the exit as begun, as its settle does, before the app is built.
        runtime.exiting = true;
        test::RecordingApp app(Settings{}, runtime);
        // A running session is placed so a refused save or recording has what it would need to
        // start; the refusal must come from exiting alone.
        place_session(SessionKind::running, dir);

        const Status ran = run_action(app.app(), row.action);
        // Checked as soon as run_action returns, before any wait: no save is counted and no
        // recording is registered.
        EXPECT_EQ(saves_in_progress(), 0);
        EXPECT_FALSE(manual_recording_registered());
        wait_threads();
        clear_session();

        const auto seen = app.observed();
        // No row, the refused ToggleBuffer included, changes buffer_enabled.
        EXPECT_EQ(app.state().runtime.copy().buffer_enabled, true);
        // ToggleMic is not refused while exiting: it succeeds and gives only its switch notice.
        if (row.refusal.empty()) {
            EXPECT_TRUE(ran);
            EXPECT_EQ(seen.notices, std::vector<std::string>{"Microfone na gravação: desativado"});
            continue;
        }
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), row.refusal);
        EXPECT_EQ(seen.notices, std::vector<std::string>{row.refusal});
        EXPECT_TRUE(app.logged_containing(row.refusal));
        // A refusal gives one sound, 3, and one state-changed event, and creates no recording
        // folder.
        EXPECT_EQ(seen.sounds, std::vector<int>{3});
        EXPECT_EQ(event_names(seen), std::vector<std::string>{"state-changed"});
        EXPECT_FALSE(platform::exists(dir.file("mirevolt-buffer/mirevolt-rec")));
    }
}

// The exit's wait for the work in flight, with a stand-in save that appends to its watched output every
// 100 ms for a while, or runs a child process that computes or sleeps, and then ends or stands still,
// against a stall limit of two seconds.
TEST(ExitSettle, WaitsWhileTheWorkMovesOnAndGivesUpOnceItStandsStill) {
    // Every row is judged against this limit: standing still for 2 s ends the wait with false.
    constexpr auto kStall = 2s;
    struct Row {
        const char* name;
        // How long the save keeps appending, 100 ms apart; zero writes nothing.
        std::chrono::milliseconds writes_for;
        bool ends;  // after its writes and its run; otherwise it stands still for good
        // The expected result of wait_while_moving: true when it saw done, false when it gave up.
        bool waited_for;
        // The least time the wait must take; for the row writing 1 s and then stuck, this is 3 s,
        // the writes plus the 2 s limit.
        std::chrono::milliseconds at_least;
        bool write_time_held = false;  // each write puts the last-write time back: only the size moves
        std::vector<std::string> run = {};  // the test child's arguments, for a watched run
    } rows[] = {
        {"writing three times the limit, then done", 6s, true, true, 6s},
        {"growing with its write time standing still, then done", 6s, true, true, 6s, true},
        {"done without a write", 0ms, true, true, 0ms},
        {"writing half the limit, then stuck", 1s, false, false, 3s},
        {"stuck from the start", 0ms, false, false, kStall},
        {"computing without a write for three times the limit, then done", 0ms, true, true, 5s, false, {"spin", "6000"}},
        {"its run alive but asleep", 0ms, false, false, kStall, false, {"sleep", "120000"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        // The file the save appends to, watched while the thread runs.
        const std::string output = dir.file("clip.mp4.part");
        std::atomic<bool> done{false}, leave{false};
        std::thread save([&] {
            // Lives as long as the thread, which lasts until leave, so the output stays watched
            // for the whole wait.
            const WatchedFile watched(output);
            std::optional<platform::Process> child;
            std::optional<WatchedRun> watched_run;
            // Rows with run start the test child with those arguments and watch its process by
            // pid, so work that writes nothing can still count as moving, as the spin row expects.
            if (!row.run.empty()) {
                platform::ProcessOptions options;
                options.argv = {test::built_program("mirevolt_test_child")};
                options.argv.insert(options.argv.end(), row.run.begin(), row.run.end());
                auto started = platform::start_process(options);
                ASSERT_TRUE(started.ok()) << started.error();
                child.emplace(std::move(*started));
                watched_run.emplace(child->pid());
            }
            const auto until = std::chrono::steady_clock::now() + row.writes_for;
            std::optional<std::filesystem::file_time_type> held;
            while (std::chrono::steady_clock::now() < until) {
                ASSERT_TRUE(platform::append_file(output, "frames"));
                // Puts the last-write time back to the first write's after each append, so only
                // the size shows growth; this row still expects the wait to see it.
                if (row.write_time_held) {
                    if (!held) held = std::filesystem::last_write_time(output);
                    std::filesystem::last_write_time(output, *held);
                }
                std::this_thread::sleep_for(100ms);
            }
            // An ending row with a child waits for it to exit with code 0 before done, so the work
            // ends only after its run has.
            if (child && row.ends) {
                EXPECT_EQ(child->wait_for(60s), 0);
            }
            if (row.ends) done = true;
            while (!leave) std::this_thread::sleep_for(10ms);
            // Stops watching the run before the child is killed and reaped.
            watched_run.reset();
            if (child) {
                child->kill();
                (void)child->wait_for(30s);
            }
        });
        const auto started = std::chrono::steady_clock::now();
        // Returns true once done() holds, or false once work_progress stands still for kStall;
        // took checks both how long it waited and that it did give up.
        const bool settled = wait_while_moving([&] { return done.load(); }, work_progress, kStall);
        const auto took = std::chrono::steady_clock::now() - started;
        // The thread leaves only after the wait and is joined before the checks.
        leave = true;
        save.join();
        EXPECT_EQ(settled, row.waited_for);
        EXPECT_GE(took, row.at_least);
        // A stuck row must give up: 60 s is far above any row's own time.
        if (!row.waited_for) {
            EXPECT_LT(took, 60s) << "a stalled save holds the exit for the stall limit, not for good";
        }
    }
}

// A progress that cannot be told in time (its reading starved on a busy machine) is no sign of standing still: the
// wait goes on past the stall limit until the work is done; the same figure read afresh each time gives up at the
// limit. A figure whose reader stopped after reading it (held between two readings) is told with the time it was
// read: the same reading told again is no standing still, and once older than the limit it is unknown.
TEST(ExitSettle, AProgressThatCannotBeToldIsNoSignOfStandingStill) {
    // With this short limit, a row that gives up does so near 300 ms, and one that keeps waiting
    // runs until its done check turns true.
    constexpr auto kStall = 300ms;
    // Reads 7 once, then waits an hour before its next reading.
    const platform::KeptProgress stopped_reader([] { return std::uint64_t{7}; }, std::chrono::hours(1), 10s);
    // Waits for the one reading to be taken, so latest() holds 7 with its read time from then on.
    ASSERT_TRUE(test::wait_until([&] { return stopped_reader.latest().has_value(); }));
    struct Row {
        const char* name;
        // One look at the progress; nullopt means the figure cannot be told.
        std::function<std::optional<platform::ProgressFigure>()> progress;
        bool waited_for;
    } rows[] = {
        {"unknown at every look", [] { return std::nullopt; }, true},
        {"the same figure read at every look",
         [] { return platform::ProgressFigure{7, std::chrono::steady_clock::now()}; }, false},
        {"the same reading at every look, its reader stopped", [&] { return stopped_reader.latest(); }, true},
    };
    for (const Row& row : rows) {
        // 5 × 300 ms = 1.5 s: rows that keep waiting return true at that point, and the row that
        // gives up returns false well before.
        const auto until = std::chrono::steady_clock::now() + 5 * kStall;
        const bool settled =
            wait_while_moving([&] { return std::chrono::steady_clock::now() >= until; }, row.progress, kStall);
        EXPECT_EQ(settled, row.waited_for) << row.name;
    }
}

// Names match exactly, case included: Save_clip and the empty name give nothing.
TEST(ActionFromName, KnowsTheFourActionsExactly) {
    EXPECT_EQ(action_from_name("save_clip"), Action::SaveClip);
    EXPECT_EQ(action_from_name("toggle_recording"), Action::ToggleRecording);
    EXPECT_EQ(action_from_name("toggle_mic"), Action::ToggleMic);
    EXPECT_EQ(action_from_name("toggle_buffer"), Action::ToggleBuffer);
    EXPECT_EQ(action_from_name("Save_clip"), std::nullopt);
    EXPECT_EQ(action_from_name(""), std::nullopt);
}

}  // namespace
}  // namespace mv
