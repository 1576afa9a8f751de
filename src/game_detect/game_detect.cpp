#include "game_detect/game_detect.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "actions/actions.h"
#include "app.h"
#include "capture/ffmpeg.h"
#include "capture/session.h"
#include "log.h"
#include "platform/process.h"
#include "platform/process_wait.h"
#include "platform/thread.h"
#include "settings/settings_file.h"
#include "state/state.h"

namespace mv {

namespace {

// Never judged: the desktop's own hosts, browsers, players and the program itself.
constexpr std::array<std::string_view, 16> kDeniedExes{
    "vlc.exe",
    "msedge.exe",
    "chrome.exe",
    "lockapp.exe",
    "taskmgr.exe",
    "firefox.exe",
    "explorer.exe",
    "mirevolt.exe",
    "mpc-hc64.exe",
    "powerpnt.exe",
    "searchhost.exe",
    "textinputhost.exe",
    "msedgewebview2.exe",
    "shellexperiencehost.exe",
    "applicationframehost.exe",
    "startmenuexperiencehost.exe",
};

bool is_denied_exe(std::string_view exe) {
    return std::find(kDeniedExes.begin(), kDeniedExes.end(), exe) != kDeniedExes.end();
}

void emit_state_changed(App& app) { (void)app.emit("state-changed", "null"); }

bool is_full_screen(WindowHandle window) {
    auto rect = platform::window_rect(window);
    if (!rect) return false;
    auto monitor = platform::monitor_rect_of(window);
    return monitor && covers_monitor(*rect, *monitor);
}

void start_exit_watcher(App& app, std::uint32_t pid, const std::string& name) {
    // Dropped when the thread cannot start: the game then stays current until another replaces it.
    (void)platform::spawn_thread("game-exit-wait", 0, [&app, pid, name] { watch_game_exit(app, pid, name); });
}

// The game entry of an executable: the first listed one, else a known game added to the list and
// saved. Only the name and the capture switch are needed of it.
struct FoundGame {
    std::string name;
    bool capture_enabled = false;
};

std::optional<FoundGame> find_or_add_game(AppState& state, const DetectionEffects& fx, const std::string& exe,
                                          const std::string& path) {
    return state.settings.with([&](Settings& settings) -> std::optional<FoundGame> {
        for (const GameEntry& g : settings.games) {
            if (g.exe == exe) return FoundGame{g.name, g.capture_enabled};
        }
        auto name = known_game(exe);
        if (!name) return std::nullopt;
        settings.games.push_back(GameEntry{*name, exe, path, true, std::nullopt, false});
        // The entry stays in memory either way and reaches the file with the next successful save.
        if (auto written = fx.write_settings(settings); !written) {
            fx.log("falha ao salvar jogo detectado: " + written.error());
        }
        return FoundGame{*name, true};
    });
}

void offer_candidate(App& app, AppState& state, const std::string& exe, const std::string& path) {
    const bool added = state.runtime.with([&](RuntimeState& r) {
        auto& list = r.candidates;
        if (std::any_of(list.begin(), list.end(), [&](const GameCandidate& c) { return c.exe == exe; })) return false;
        list.insert(list.begin(), GameCandidate{exe, path});
        if (list.size() > kMaxCandidates) list.resize(kMaxCandidates);
        return true;
    });
    if (added) emit_state_changed(app);
}

void become_current(App& app, AppState& state, const DetectionEffects& fx, CurrentGame game) {
    const std::uint32_t pid = game.pid;
    const std::string name = game.name;
    const bool replaced_another = state.runtime.with([&](RuntimeState& r) {
        const bool had_game = r.current_game.has_value();
        r.current_game = std::move(game);
        return had_game;
    });
    fx.log("jogo detectado: " + name + " (pid " + std::to_string(pid) + ")");

    const bool ffmpeg = fx.ffmpeg_found();
    const bool buffer_on = ffmpeg && state.runtime.with([](RuntimeState& r) { return r.buffer_enabled; });
    fx.notify(app, buffer_on ? name + ": replay buffer ativo" : "Jogo detectado: " + name);

    // A session still running for the game replaced would keep its name and window: it is stopped,
    // and the start that follows runs once it has wound down.
    if (replaced_another && fx.buffer_running()) fx.stop_buffer();
    fx.start_buffer(app);
    emit_state_changed(app);
    fx.watch_exit(app, pid, name);
}

}  // namespace

bool covers_monitor(const platform::Rect& w, const platform::Rect& m) {
    return w.left <= m.left && w.top <= m.top && w.right >= m.right && w.bottom >= m.bottom;
}

DetectionEffects detection_effects() {
    DetectionEffects fx;
    fx.own_pid = platform::current_pid();
    fx.window_pid = platform::window_process_id;
    fx.image_path = exe_path_of_pid;
    fx.full_screen = is_full_screen;
    fx.write_settings = write_settings_file;
    fx.ffmpeg_found = [] { return find_ffmpeg().has_value(); };
    fx.notify = notify;
    fx.buffer_running = buffer_running;
    fx.start_buffer = start_buffer;
    fx.stop_buffer = stop_buffer;
    fx.log = log_line;
    fx.watch_exit = start_exit_watcher;
    fx.watch_process = [](std::uint32_t pid) { return platform::watch_process(pid); };
    return fx;
}

void on_foreground_event(WindowHandle window) {
    if (auto sender = FOREGROUND_SENDER.get()) sender->send(window);
}

void fg_hook_thread() {
    platform::ForegroundWatch watch;  // never stopped: it follows the foreground for the life of the program
    watch.run(on_foreground_event);
}

void game_detect_thread(App& app, Receiver<WindowHandle> windows) { detect_games(app, std::move(windows)); }

void detect_games(App& app, Receiver<WindowHandle> windows) {
    const DetectionEffects fx = detection_effects();
    for (;;) judge_window(app, fx, windows.recv());
}

void judge_window(App& app, const DetectionEffects& fx, WindowHandle window) {
    const std::uint32_t pid = fx.window_pid(window);
    if (pid == 0 || pid == fx.own_pid) return;

    AppState& state = app.state<AppState>();
    const bool is_current = state.runtime.with(
        [&](RuntimeState& r) { return r.current_game && r.current_game->pid == pid; });
    if (is_current) return;

    auto path = fx.image_path(pid);
    if (!path) return;
    std::string exe = exe_name_of_path(*path);
    if (is_denied_exe(exe)) return;

    auto game = find_or_add_game(state, fx, exe, *path);
    if (!game) {
        if (fx.full_screen(window)) offer_candidate(app, state, exe, *path);
        return;
    }
    if (!game->capture_enabled) return;

    const std::uint64_t since = unix_seconds(std::chrono::system_clock::now());
    become_current(app, state, fx, CurrentGame{game->name, std::move(exe), std::move(*path), pid, since});
}

void watch_game_exit(App& app, std::uint32_t pid, std::string name) {
    watch_game_exit(app, detection_effects(), pid, name);
}

void watch_game_exit(App& app, const DetectionEffects& fx, std::uint32_t pid, const std::string& name) {
    // One handle, taken now, answers until the end: a process started later under the same id is not
    // the game. A game that refuses the right to wait (one guarded by its anti-cheat) is asked for its
    // exit code through that handle instead.
    if (auto watch = fx.watch_process(pid); watch && !watch->wait_for_end()) {
        while (!watch->ended()) std::this_thread::sleep_for(fx.exit_poll_interval);
    }
    AppState& state = app.state<AppState>();
    const bool cleared = state.runtime.with([&](RuntimeState& r) {
        if (!r.current_game || r.current_game->pid != pid) return false;
        r.current_game.reset();
        return true;
    });
    if (!cleared) return;
    fx.log("jogo encerrado: " + name);
    fx.stop_buffer();
    emit_state_changed(app);
}

}  // namespace mv
