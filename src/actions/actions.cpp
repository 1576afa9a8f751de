#include "actions/actions.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

#include "actions/feedback.h"
#include "app.h"
#include "capture/manual_recording.h"
#include "capture/recording.h"
#include "capture/save_clip.h"
#include "capture/session.h"
#include "capture/work_progress.h"
#include "clips/clips.h"
#include "platform/exit_wait.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/thread.h"
#include "platform/tray.h"
#include "state/state.h"

namespace mv {

std::optional<Action> action_from_name(std::string_view name) {
    if (name == "save_clip") return Action::SaveClip;
    if (name == "toggle_recording") return Action::ToggleRecording;
    if (name == "toggle_mic") return Action::ToggleMic;
    if (name == "toggle_buffer") return Action::ToggleBuffer;
    return std::nullopt;
}

namespace {

// The tray icon's text while the exit waits, so that a program still in the tray says why.
constexpr const char* kFinishingSaveTooltip = "Mirevolt: terminando de salvar antes de sair…";

const char* on_off(bool on) { return on ? "ativado" : "desativado"; }

// A start refused because the program is ending: the error cue and the report of any refusal.
Status refuse_at_exit(App& app, const std::string& message) {
    feedback().play_sound(app, 3);
    report(app, message);
    return make_error(message);
}

Status save_clip(App& app) {
    AppState& state = app.state<AppState>();
    struct Refusal {
        std::string binding;
        bool capture_gave_up = false;
    };
    std::optional<Refusal> refused = state.runtime.with([&](RuntimeState& r) -> std::optional<Refusal> {
        if (r.buffer_enabled || !r.current_game) return std::nullopt;
        return Refusal{state.settings.with([](Settings& s) { return s.hotkeys.toggle_buffer; }), r.capture_gave_up};
    });
    if (!refused) {
        if (!start_save_clip(app)) return refuse_at_exit(app, std::string("Clipe não salvo: ") + kExitingReason);
        return {};
    }
    const std::string message =
        refused->capture_gave_up
            ? "Clipe não salvo: a captura falhou e o replay buffer foi desligado. Aperte " + refused->binding +
                  " (ou use a bandeja) para tentar de novo."
            : "Clipe não salvo: o replay buffer está desligado. Aperte " + refused->binding +
                  " (ou use a bandeja) para ligar.";
    feedback().play_sound(app, 3);
    feedback().log(message);
    feedback().notify(app, message);
    return {};
}

Status toggle_recording(App& app) {
    // A stop ends the recording at this moment, however long its thread takes to see it.
    const std::uint64_t pressed = platform::system_time_now();
    struct Decision {
        bool stopped = false;
        bool exiting = false;
        std::optional<std::string> error;
        std::optional<RecordingJob> job;
    };
    Decision d = manual_recording_slot().with([&](ManualRecordingSlot& slot) {
        Decision out;
        // Decided under this slot's lock: the exit's settle, which stops the recording through this slot
        // after the runtime says it is ending, either finds this start or this start is refused.
        if (exit_begun(app)) {
            out.exiting = true;
            return out;
        }
        if (ask_recording_stop(slot, pressed)) {
            out.stopped = true;
            return out;
        }
        // The previous recording is still being assembled: its folder and slot must stay its own.
        if (slot.thread_running) {
            out.error = "a gravação anterior ainda está sendo salva. Tente de novo em alguns segundos.";
            return out;
        }
        std::optional<RecordingJob> job = capture_session_slot().with([&](std::optional<CaptureSession>& s) {
            if (!s) return std::optional<RecordingJob>();
            RecordingJob j;
            j.app = &app;
            j.buffer_dir = s->buffer_dir;
            j.game = s->game;
            j.recording = s->recording;
            j.clips_dir = s->clips_dir;
            return std::optional<RecordingJob>(std::move(j));
        });
        if (!job) {
            out.error = "A gravação usa o replay buffer: abra um jogo e deixe o buffer ligado.";
            return out;
        }
        job->rec_dir = platform::path_join(job->buffer_dir, "mirevolt-rec");
        (void)platform::remove_tree(job->rec_dir);
        if (auto made = platform::create_dirs(job->rec_dir); !made) {
            out.error = "Não foi possível criar a pasta da gravação: " + made.error();
            return out;
        }
        job->stop = std::make_shared<std::atomic<bool>>(false);
        job->stop_asked_at = std::make_shared<std::atomic<std::uint64_t>>(0);
        slot.stop = job->stop;
        slot.stop_asked_at = job->stop_asked_at;
        slot.copy_dir = job->rec_dir;
        slot.thread_running = true;
        platform::shell::hold_session_end(true);  // a logoff now waits for the recording to be saved
        out.job = std::move(job);
        return out;
    });

    if (d.exiting) return refuse_at_exit(app, std::string("Gravação não iniciada: ") + kExitingReason);
    if (d.stopped) {
        feedback().play_sound(app, 1);
        report(app, "Parando a gravação e salvando…");
        return {};
    }
    AppState& state = app.state<AppState>();
    std::promise<void> start_told;
    if (d.job) {
        // Set before the thread runs: a recording that ends at once (its session already stopping)
        // clears the flag itself, and must not find it set again after it has finished.
        const bool was_recording = state.runtime.with([](RuntimeState& r) { return std::exchange(r.manual_recording, true); });
        d.job->start_told = start_told.get_future().share();
        auto started = platform::spawn_thread("manual-recording", 0,
                                              [job = *d.job]() mutable { manual_recording_thread(std::move(job)); });
        if (!started) {
            manual_recording_slot().with([](ManualRecordingSlot& slot) {
                slot.stop.reset();
                slot.copy_dir.clear();
                slot.thread_running = false;
            });
            platform::shell::hold_session_end(false);
            state.runtime.with([&](RuntimeState& r) { r.manual_recording = was_recording; });
            d.error = started.error();
        }
    }
    if (d.error) {
        feedback().play_sound(app, 3);
        report(app, "Gravação não iniciada: " + *d.error);
        return {};
    }
    feedback().play_sound(app, 0);
    const std::string binding = state.settings.with([](Settings& s) { return s.hotkeys.toggle_recording; });
    // Nothing is recorded while the capture stands still on a full disk: the start says so.
    report(app, buffer_paused_for_full_disk()
                    ? "Gravação iniciada, à espera de espaço: a pasta do buffer está sem espaço em disco e nada é "
                      "gravado até haver espaço. Aperte " + binding + " de novo para parar e salvar."
                    : "Gravação iniciada. Aperte " + binding + " de novo para parar e salvar.");
    start_told.set_value();
    return {};
}

Status toggle_mic(App& app) {
    const std::string message = app.state<AppState>().runtime.with([&](RuntimeState& r) {
        const bool old = r.mic_in_recording;
        r.mic_in_recording = !old;
        MIC_ENABLED.store(!old, std::memory_order_relaxed);
        feedback().play_sound(app, old ? 1 : 0);
        return std::string("Microfone na gravação: ") + on_off(!old);
    });
    report(app, message);
    return {};
}

Status toggle_buffer(App& app) {
    const std::optional<bool> old = app.state<AppState>().runtime.with([](RuntimeState& r) -> std::optional<bool> {
        if (r.exiting) return std::nullopt;  // the session is being ended with the program
        const bool was = r.buffer_enabled;
        r.buffer_enabled = !was;
        r.capture_gave_up = false;
        return was;
    });
    if (!old) return refuse_at_exit(app, std::string("Replay buffer não alterado: ") + kExitingReason);
    start_buffer(app);
    feedback().play_sound(app, *old ? 1 : 0);
    report(app, std::string("Replay buffer: ") + on_off(!*old));
    return {};
}

}  // namespace

Status run_action(App& app, Action action) {
    switch (action) {
        case Action::SaveClip: return save_clip(app);
        case Action::ToggleRecording: return toggle_recording(app);
        case Action::ToggleMic: return toggle_mic(app);
        case Action::ToggleBuffer: return toggle_buffer(app);
    }
    return {};
}

bool exit_begun(App& app) {
    return app.state<AppState>().runtime.with([](RuntimeState& r) { return r.exiting; });
}

bool exit_gave_up(App& app) {
    return app.state<AppState>().runtime.with([](RuntimeState& r) { return r.exit_gave_up; });
}

bool wait_while_moving(const std::function<bool()>& done,
                       const std::function<std::optional<platform::ProgressFigure>()>& progress,
                       std::chrono::milliseconds stall_limit) {
    // Looked at a few times within the limit; between looks the shell's wait keeps the loop answering.
    const auto look = std::clamp(stall_limit / 10, std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
    platform::ExitStillness stillness(stall_limit);
    const auto ask = [&] {
        const std::optional<platform::ProgressFigure> figure = progress();
        stillness.answered(std::chrono::steady_clock::now(), figure);
    };
    ask();
    while (!platform::shell::wait_until(done, look)) {
        // Asked for the end again: the person will not wait any longer.
        if (platform::shell::exit_insisted()) return done();
        ask();
        if (stillness.still() >= stall_limit) return done();
    }
    return true;
}

bool wait_while_moving(const std::function<bool()>& done, const std::function<std::uint64_t()>& read_progress,
                       std::chrono::milliseconds stall_limit) {
    return wait_while_moving(
        done, [&]() -> std::optional<platform::ProgressFigure> { return platform::read_progress_now(read_progress); },
        stall_limit);
}

namespace {

// How long the abandoned work gets, once its FFmpeg runs are ended, to log what it lost.
constexpr auto kAbandonedReportWait = std::chrono::seconds(3);

// "a gravação e 2 clipes", what the exit leaves unfinished.
std::string work_in_flight_text() {
    const int saves = saves_in_progress();
    const bool recording = manual_recording_registered();
    std::string clips = saves == 1 ? "1 clipe" : std::to_string(saves) + " clipes";
    if (recording && saves > 0) return "a gravação e " + clips;
    if (recording) return "a gravação";
    return clips;
}

}  // namespace

void settle_before_exit(App& app, std::chrono::milliseconds stall_limit) {
    app.state<AppState>().runtime.with([](RuntimeState& r) { r.exiting = true; });
    emit_state_changed(app);  // the page says that the program is finishing its saves
    // The person waits for the work in flight now: it is no longer background work beside the game.
    const AwaitedWork awaited;
    const std::uint64_t now = platform::system_time_now();
    const bool stopping =
        manual_recording_slot().with([&](ManualRecordingSlot& slot) { return ask_recording_stop(slot, now); });
    if (stopping) feedback().log("saindo: salvando a gravação em andamento");
    // A recording needs its 3-second wait, its last copy and one assembly; a save one assembly. On a busy
    // machine either may take minutes, so the wait lasts while their files still change or their FFmpeg
    // runs still use the processor. On the window thread it keeps the windows, the tray, the hotkeys and
    // the page answering.
    const auto settled = [] { return !manual_recording_registered() && saves_in_progress() == 0; };
    if (settled()) return;
    (void)platform::tray::set_tooltip(kFinishingSaveTooltip);
    {
        // Read on a thread of its own: a reading takes seconds on a busy machine, and this one keeps answering.
        const platform::KeptProgress progress(work_progress, platform::kExitProgressReadEvery,
                                              platform::kExitProgressLateAfter);
        if (wait_while_moving(settled, [&] { return progress.latest(); }, stall_limit)) return;
    }

    const bool insisted = platform::shell::exit_insisted();
    feedback().log(std::string(insisted ? "saindo a pedido, sem esperar: " : "saindo sem esperar mais: ") +
                   "abandonando " + work_in_flight_text() + " em andamento");
    // From here what is under way is abandoned: its FFmpeg runs end now, and it writes nothing more but
    // the line that names what it lost.
    app.state<AppState>().runtime.with([](RuntimeState& r) { r.exit_gave_up = true; });
    end_library_runs();
    (void)platform::shell::wait_until(settled, kAbandonedReportWait);
}

}  // namespace mv
