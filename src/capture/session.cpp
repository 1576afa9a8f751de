#include "capture/session.h"

#include <chrono>
#include <thread>

#include "actions/actions.h"
#include "app.h"
#include "capture/capture_loop.h"
#include "capture/recording.h"
#include "capture/save_clip.h"
#include "capture/video.h"
#include "capture/work_progress.h"
#include "log.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/thread.h"

namespace mv {

namespace {

// Long enough for the handles of ended processes to close, short enough for an exit.
constexpr auto kFolderRemovalLimit = std::chrono::seconds(3);
constexpr auto kExitWaitLimit = std::chrono::seconds(3);

// A start that came while the old session was still stopping; the old session's end honours it.
std::atomic<bool>& pending_start() {
    static std::atomic<bool>& pending = *new std::atomic<bool>(false);
    return pending;
}

}  // namespace

double picture_time_of(std::uint64_t moment, std::uint64_t timeline_origin) {
    const double since = moment >= timeline_origin
                             ? static_cast<double>(moment - timeline_origin)
                             : -static_cast<double>(timeline_origin - moment);
    return since / static_cast<double>(platform::kTicksPerSecond) + kMuxerStampLead;
}

std::string buffer_dir_of(const std::string& temp_dir) { return platform::path_join(temp_dir, "mirevolt-buffer"); }

Guarded<std::optional<CaptureSession>>& capture_session_slot() {
    static auto* slot = new Guarded<std::optional<CaptureSession>>(std::nullopt);
    return *slot;
}

void start_buffer(App& app) {
    auto& state = app.state<AppState>();
    const RuntimeState runtime = state.runtime.copy();
    if (!runtime.current_game || !runtime.buffer_enabled) {
        stop_buffer();
        return;
    }
    if (runtime.exiting) return;  // a game that comes to the front while the program ends starts nothing
    const auto ffmpeg = capture_hooks().find_ffmpeg();
    if (!ffmpeg) {
        log_line("ffmpeg não encontrado; captura indisponível");
        return;
    }

    std::optional<CaptureSession> started;
    capture_session_slot().with([&](std::optional<CaptureSession>& slot) {
        if (slot) {
            if (slot->stop->load()) pending_start().store(true);
            return;
        }
        const Settings settings = state.settings.copy();
        const std::string buffer_dir = buffer_dir_of(settings.storage.temp_dir);
        (void)platform::remove_dir_all(buffer_dir);
        if (Status made = platform::create_dirs(buffer_dir); !made) {
            notify(app, "Não foi possível criar a pasta do buffer: " + made.error());
            return;
        }
        slot = CaptureSession{buffer_dir,
                              runtime.current_game->name,
                              settings.recording,
                              settings.storage.clips_dir,
                              std::make_shared<std::atomic<bool>>(false),
                              std::make_shared<ChildSlot>()};
        started = *slot;
    });
    if (!started) return;

    const std::uint32_t pid = runtime.current_game->pid;
    Status thread = platform::spawn_thread(
        "capture", 0, [&app, ffmpeg = *ffmpeg, s = std::move(*started), pid]() {
            run_replay_buffer(app, ffmpeg, s.recording, s.buffer_dir, s.stop, s.child, pid);
        });
    if (!thread) {
        // No thread will ever end this session: take it back so that the next start can try again.
        log_line("falha ao iniciar a captura: " + thread.error());
        capture_session_slot().with([&](std::optional<CaptureSession>& slot) { slot.reset(); });
    }
}

void stop_buffer() {
    capture_session_slot().with([](std::optional<CaptureSession>& slot) {
        if (!slot) return;
        slot->stop->store(true);
        std::lock_guard lock(slot->child->mu);
        if (slot->child->process) slot->child->process->kill();
    });
}

bool buffer_running() {
    return capture_session_slot().with([](std::optional<CaptureSession>& slot) { return slot.has_value(); });
}

bool capture_session_active() {
    return capture_session_slot().with(
        [](std::optional<CaptureSession>& slot) { return slot.has_value() && !slot->stop->load(); });
}

bool buffer_paused_for_full_disk() {
    return capture_session_slot().with(
        [](std::optional<CaptureSession>& slot) { return slot.has_value() && slot->paused_for_full_disk; });
}

void set_paused_for_full_disk(const std::shared_ptr<std::atomic<bool>>& stop, bool paused) {
    capture_session_slot().with([&](std::optional<CaptureSession>& slot) {
        if (!slot || slot->stop != stop) return;
        auto& pauses = slot->full_disk_pauses;
        if (paused && !slot->paused_for_full_disk) pauses.push_back({platform::system_time_now(), 0});
        if (!paused && slot->paused_for_full_disk && !pauses.empty()) pauses.back().end = platform::system_time_now();
        slot->paused_for_full_disk = paused;
    });
}

void give_up_buffer(App& app) {
    app.state<AppState>().runtime.with([](RuntimeState& r) {
        r.buffer_enabled = false;
        r.capture_gave_up = true;
    });
}

void set_capture_status(App& app, bool active) {
    app.state<AppState>().runtime.with([&](RuntimeState& r) { r.capture_active = active; });
    (void)app.emit("state-changed", "null");
}

bool release_session(App& app, const std::shared_ptr<std::atomic<bool>>& stop) {
    // capture_active is cleared while the session still holds the slot: a start that follows can
    // only store its session after this, so its "true" is never overwritten by this "false".
    set_capture_status(app, false);
    capture_session_slot().with([&](std::optional<CaptureSession>& slot) {
        if (slot && slot->stop == stop) slot.reset();
    });
    return pending_start().exchange(false);
}

void restart_buffer_thread(App& app) {
    for (int i = 0; i < 40 && buffer_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    start_buffer(app);
}

void remove_buffer_folder(const std::string& dir) {
    const auto until = std::chrono::steady_clock::now() + kFolderRemovalLimit;
    for (;;) {
        Status removed = platform::remove_dir_all(dir);
        if (!platform::exists(dir)) return;
        if (std::chrono::steady_clock::now() >= until) {
            log_line("pasta do buffer não removida: " + (removed ? std::string("ainda em uso") : removed.error()));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void end_session_folder(const std::string& dir) {
    // A recording keeps its files in the buffer folder and still copies from it and assembles there
    // after the session has stopped; however long the assembly takes, its folder stays until it ends.
    if (manual_recording_registered()) {
        log_line("aguardando a gravação ser salva antes de remover a pasta do buffer");
        while (manual_recording_registered()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // A clip asked for just before the game went still reads its segments: the folder stays while its
    // assembly moves on, as the program's exit waits for it.
    if (saves_reading(dir) > 0) {
        log_line("aguardando os clipes em andamento antes de remover a pasta do buffer");
        if (!wait_while_moving([&] { return saves_reading(dir) == 0; }, work_progress, kSettleStallLimit)) {
            log_line("pasta do buffer removida com um clipe ainda em andamento: nada mudou em " +
                     std::to_string(kSettleStallLimit.count() / 1000) + " s");
        }
    }
    remove_buffer_folder(dir);
}

void end_buffer_at_exit() {
    std::optional<std::string> dir;
    capture_session_slot().with([&](std::optional<CaptureSession>& slot) {
        if (slot) dir = slot->buffer_dir;
        pending_start().store(false);  // no new session while the program goes
    });
    if (!dir) return;
    stop_buffer();
    // The capture thread ends both FFmpeg runs and removes the folder itself. One held back by a recording
    // the exit's settle gave up on is not waited for: that recording's assembly has been ended already.
    const auto until = std::chrono::steady_clock::now() + kExitWaitLimit;
    while (buffer_running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    remove_buffer_folder(*dir);
}

}  // namespace mv
