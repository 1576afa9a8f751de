/*
 * Prepares one start of the program. It reads the settings, registers the shared state and clears
 * what an earlier run left behind: FFmpeg processes, a recording mid-copy and half-written
 * temporary files. Only then does it build the tray, hotkeys and autostart, start the background
 * threads and open the interface. The cleanup comes first so that no capture or save can start
 * beside it. The path helpers split on both '/' and the platform separator, so repeated or
 * trailing separators do not change a comparison.
 */
#include <algorithm>
#include <memory>

#include "actions/actions.h"
#include "app.h"
#include "audio/audio.h"
#include "capture/ffmpeg.h"
#include "capture/manual_recording.h"
#include "capture/session.h"
#include "clips/clips.h"
#include "game_detect/game_detect.h"
#include "hotkeys/hotkeys.h"
#include "interface/interface.h"
#include "log.h"
#include "main/startup.h"
#include "platform/console.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "settings/settings_file.h"
#include "state/state.h"
#include "tray/tray.h"
#include "util/utf8.h"
#include "util/unicode_case.h"

namespace mv {

bool is_minimized(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), kMinimizedArg) != args.end();
}

Result<AppContext> generate_context() {
    return AppContext{kProductName, MIREVOLT_VERSION, "com.mirevolt.app"};
}

namespace {

// Empty components are dropped: "C:\\a\\\\b\\" gives {"C:", "a", "b"}. The views point into
// `path`, which must outlive the returned vector.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == platform::kPathSep) {
            if (i > start) parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// A background thread that cannot be started stops the program with its text.
void start_thread_or_die(const std::string& name, const std::string& failure_text, std::function<void()> body) {
    if (auto started = platform::spawn_thread(name, 0, std::move(body)); !started) {
        fatal(failure_text + ": " + started.error());
    }
}

}  // namespace

bool same_path_components(const std::string& a, const std::string& b) {
    return path_components(a) == path_components(b);
}

bool arguments_name_folder(const std::vector<std::string>& args, const std::string& folder) {
    const auto inside = path_components(folder);
    if (inside.empty()) return false;
    // Index 0 is the program itself and is never matched.
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string arg;
        for (std::size_t c = 0; c < args[i].size(); ++c) {
            arg += args[i][c];
            // A doubled "%" is read as one: "seg%%03d" becomes "seg%03d", as FFmpeg writes it out.
            if (args[i][c] == '%' && c + 1 < args[i].size() && args[i][c + 1] == '%') ++c;
        }
        const auto parts = path_components(arg);
        // Strictly more components are needed, so the folder alone does not match, only a path
        // inside it: folder "C:\\t\\buf" (3 parts) matches "C:\\t\\buf\\seg%03d.ts" (4 parts, same
        // first 3).
        if (parts.size() > inside.size() && std::equal(inside.begin(), inside.end(), parts.begin())) return true;
    }
    return false;
}

namespace {

// A running copy of this program other than this one, known by its executable's name: the FFmpeg
// runs it started are its own, whatever their folder.
bool is_running_copy(const std::vector<platform::ProcessEntry>& processes, std::uint32_t pid,
                     const std::string& program_name) {
    if (pid == 0 || pid == platform::current_pid()) return false;  // this start has no FFmpeg yet
    return std::any_of(processes.begin(), processes.end(), [&](const platform::ProcessEntry& p) {
        // `program_name` arrives already lowercased, so both sides are compared in the same case.
        return p.pid == pid && to_lower_full(p.exe_name) == program_name;
    });
}

}  // namespace

// Any lookup that fails ends the sweep without ending anything: no process is ended unless its
// image can be compared with our own FFmpeg.
void sweep_orphan_ffmpeg(const std::string& buffer_dir) {
    auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) return;
    auto own = platform::canonical_path(*ffmpeg);
    if (!own) return;
    auto self = platform::current_exe_path();
    if (!self) return;
    const std::string program_name = to_lower_full(platform::path_file_name(*self));
    auto processes = platform::process_snapshot();
    if (!processes) return;
    // Image paths come as text: one that is not Unicode reads with U+FFFD and no longer resolves,
    // so it is compared as it comes with the text of our own.
    const std::string own_text = to_valid_utf8(*own);
    for (const auto& process : *processes) {
        auto image = exe_path_of_pid(process.pid);
        if (!image) continue;
        auto canonical = platform::canonical_path(*image);
        // When the image resolves, both canonical forms are compared; when it does not, its raw
        // text is compared with our own path's text.
        if (!same_path_components(canonical.value_or(*image), canonical ? *own : own_text)) continue;
        // A parent that is still a running copy means the run belongs to a live program.
        if (is_running_copy(*processes, process.parent_pid, program_name)) continue;
        auto args = platform::process_arguments(process.pid);
        if (!args || !arguments_name_folder(*args, buffer_dir)) continue;
        // Ended with exit code 1; a process that cannot be ended is passed over without a log
        // line.
        if (!platform::terminate_process(process.pid, 1)) continue;
        log_line("ffmpeg órfão encerrado (pid " + std::to_string(process.pid) + ")");
    }
}

Status setup(App& app, bool minimized) {
    // Every temporary file of this start is written after this moment.
    const std::uint64_t started = platform::system_time_now();
    Settings settings = load_settings();

    platform::console_line("Mirevolt: configurações em " + settings_path() + "; log em " + log_path() +
                           "; clipes em " + settings.storage.clips_dir);

    Settings start = clone_settings(settings);
    // Set before the audio thread starts below, which can read it from then on.
    MIC_ENABLED.store(start.recording.audio_mic);

    const bool ffmpeg_found = find_ffmpeg().has_value();

    // Registered before anything that calls app.state<AppState>(), starting on the next line.
    app.manage(std::make_shared<AppState>(start, initial_runtime(start.recording.audio_mic, ffmpeg_found)));
    auto& state = app.state<AppState>();

    log_line("Mirevolt iniciado");

    sweep_orphan_ffmpeg(buffer_dir_of(settings.storage.temp_dir));
    // A recording that an earlier run was copying when it ended is kept before any capture can start.
    keep_left_recording(settings.storage.temp_dir);
    // Before anything can save, trim or share: what an earlier start left half-written goes.
    if (const std::size_t removed = remove_leftover_temporary_files(settings.storage.clips_dir, started)) {
        log_line("arquivos temporários de uma execução anterior removidos: " + std::to_string(removed));
    }

    // A tray that cannot be built ends the start with its error.
    if (auto tray = build_tray(app); !tray) return tray;

    auto hotkey_errors = apply_hotkeys(app, settings.hotkeys);
    // Hotkeys that fail are kept in the runtime state for display; they do not stop the start.
    state.runtime.with([&](RuntimeState& r) { r.hotkey_errors = std::move(hotkey_errors); });

    apply_autostart(app, settings.general.autostart);

    update_asset_scope(app, settings.storage.clips_dir);

    auto [fg_tx, fg_rx] = make_channel<WindowHandle>();
    // The sender is published before the hook thread starts, and the receiver moves into the
    // game-detect thread.
    FOREGROUND_SENDER.set(fg_tx);
    start_thread_or_die("fg-hook", "fg-hook thread", [] { fg_hook_thread(); });
    start_thread_or_die("game-detect", "game-detect thread",
                        [&app, rx = std::move(fg_rx)]() mutable { game_detect_thread(app, std::move(rx)); });

    Mixer mixer = settings.mixer;
    auto [audio_tx, audio_rx] = make_channel<AudioCommand>();
    AUDIO_SENDER.set(audio_tx);
    start_thread_or_die("audio-engine", "audio thread",
                        [mixer = std::move(mixer), rx = std::move(audio_rx)]() mutable {
                            run_audio_engine(std::move(mixer), std::move(rx));
                        });

    if (auto started = platform::spawn_thread("", 0, [&app] { cleanup_thread(app); }); !started) {
        fatal(started.error());
    }

    // Unlike the threads above, a recovery thread that cannot start is only logged. The lambda
    // holds its own copies of the paths and container, since `settings` ends with this function.
    if (auto started = platform::spawn_thread("recording-recovery", 0,
                                              [&app, temp = settings.storage.temp_dir,
                                               clips = settings.storage.clips_dir,
                                               container = settings.recording.container] {
                                                  assemble_kept_recordings(app, temp, clips, container);
                                              });
        !started) {
        log_line("falha ao iniciar a recuperação de gravações: " + started.error());
    }

    start_interface(app);
    // A minimized (autostart) start stays in the tray unless the settings ask for the window
    // anyway.
    if (!minimized || settings.general.open_ui_on_autostart) open_main_window(app, std::nullopt);
    return {};
}

}  // namespace mv
