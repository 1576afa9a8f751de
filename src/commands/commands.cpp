#include "commands/commands.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "actions/actions.h"
#include "app.h"
#include "commands/handlers.h"
#include "json/reader.h"
#include "json/write.h"
#include "log.h"
#include "platform/thread.h"
#include "state/state.h"

namespace mv {

std::string json_text(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

std::string json_f64(double value) { return std::isfinite(value) ? json::format_f64(value) : "null"; }

namespace {

using Handler = CommandAnswer (*)(App&, const CommandArgs&);

enum class Runs { inline_serial, task };

struct CommandSpec {
    std::string_view name;
    Runs runs;
    bool uses_state;  // fetches AppState before its first argument
    Handler body;
    // Work of the library that the program's exit would end half-way: refused with this text once the
    // exit has begun (empty: runs whenever it comes).
    std::string_view refused_at_exit = {};
};

constexpr CommandSpec kCommands[] = {
    {"add_game", Runs::inline_serial, true, add_game_command},
    {"autostart_status", Runs::inline_serial, false, autostart_status_command},
    {"check_folder", Runs::inline_serial, false, check_folder_command},
    {"clip_info", Runs::inline_serial, true, clip_info_command},
    {"clip_share", Runs::task, true, clip_share_command, "Compartilhamento não iniciado: "},
    {"clip_share_stop", Runs::inline_serial, false, clip_share_stop_command},
    {"clip_thumb", Runs::task, true, clip_thumb_command, "Miniatura não gerada: "},
    {"clip_tracks", Runs::task, true, clip_tracks_command, "Faixas de áudio não geradas: "},
    {"clip_trim", Runs::task, true, clip_trim_command, "Corte não iniciado: "},
    {"copy_file_to_clipboard", Runs::inline_serial, true, copy_file_to_clipboard_command},
    {"get_runtime", Runs::inline_serial, true, get_runtime_command},
    {"get_settings", Runs::inline_serial, true, get_settings_command},
    {"get_stats", Runs::inline_serial, true, get_stats_command},
    {"list_clips", Runs::inline_serial, true, list_clips_command},
    {"open_clip", Runs::inline_serial, true, open_clip_command},
    {"open_folder", Runs::inline_serial, false, open_folder_command},
    {"save_settings", Runs::inline_serial, true, save_settings_command},
    {"mixer_set_mic", Runs::inline_serial, false, mixer_set_mic_command},
    {"mixer_snapshot", Runs::inline_serial, false, mixer_snapshot_command},
    {"mixer_update", Runs::inline_serial, true, mixer_update_command},
    {"toggle_favorite", Runs::inline_serial, true, toggle_favorite_command},
    {"trigger_action", Runs::inline_serial, false, trigger_action_command},
};

// Workers fed from one queue. The command thread has exactly one worker, so inline commands run one
// at a time in arrival order; the blocking pool grows up to its limit while work waits.
class WorkQueue {
public:
    WorkQueue(std::string thread_name, std::size_t max_workers)
        : name_(std::move(thread_name)), max_workers_(max_workers) {}

    void post(std::function<void()> job) {
        bool spawn = false;
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(job));
            // More waiting jobs than idle workers (a woken worker still counts as idle until it
            // takes its job): one more worker, up to the limit.
            if (jobs_.size() > idle_ && workers_ < max_workers_) {
                ++workers_;
                spawn = true;
            }
        }
        cv_.notify_one();
        if (spawn) {
            if (auto started = platform::spawn_thread(name_, 0, [this] { work(); }); !started) {
                log_line("falha ao iniciar " + name_ + ": " + started.error());
                std::lock_guard lock(mu_);
                --workers_;
            }
        }
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mu_);
                ++idle_;
                cv_.wait(lock, [this] { return !jobs_.empty(); });
                --idle_;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // A job that throws (memory exhausted) must not take the worker with it.
            try {
                job();
            } catch (const std::exception& e) {
                log_line(std::string("falha em comando: ") + e.what());
            } catch (...) {
                log_line("falha em comando");
            }
        }
    }

    std::string name_;
    std::size_t max_workers_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;
};

// Both live for the whole process: their threads are detached and never told to stop.
WorkQueue& command_thread() {
    static WorkQueue& queue = *new WorkQueue("commands", 1);
    return queue;
}

WorkQueue& blocking_pool() {
    static WorkQueue& queue = *new WorkQueue("clip-task", 8);
    return queue;
}

void run_command(App& app, const CommandSpec& spec, const json::Value& args, const CommandResponder& respond) {
    if (spec.uses_state && !app.try_state<AppState>()) {
        respond(make_error("estado não registrado: AppState"));
        return;
    }
    // Looked at when the command runs, not when it came: one queued behind a slow command may find the
    // program ending by then.
    if (!spec.refused_at_exit.empty() && exit_begun(app)) {
        const std::string text = std::string(spec.refused_at_exit) + kExitingReason;
        log_line(text);
        respond(make_error(text));
        return;
    }
    const CommandArgs reader(spec.name, args);
    // Every call is answered once, also when a body fails in a way it did not plan for.
    std::optional<CommandAnswer> answer;
    try {
        answer.emplace(spec.body(app, reader));
    } catch (const std::exception& e) {
        log_line("falha no comando " + std::string(spec.name) + ": " + e.what());
        answer.emplace(make_error("Não foi possível concluir o comando."));
    }
    respond(std::move(*answer));
}

}  // namespace

bool dispatch_command(App& app, const std::string& name, json::Value args, CommandResponder respond) {
    const CommandSpec* spec = nullptr;
    for (const auto& candidate : kCommands) {
        if (candidate.name == name) spec = &candidate;
    }
    if (!spec) return false;
    // The window's thread only hands the call over: clipboard copies, FFmpeg probes and the mixer
    // snapshot wait on the command thread, the clip tasks on the blocking pool.
    WorkQueue& queue = spec->runs == Runs::task ? blocking_pool() : command_thread();
    queue.post([&app, spec, args = std::move(args), respond = std::move(respond)] {
        run_command(app, *spec, args, respond);
    });
    return true;
}

}  // namespace mv
