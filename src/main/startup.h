#pragma once
// Start-up, the main window, the second start and the run events.
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/shell.h"
#include "util/result.h"

namespace mv {

class App;

inline constexpr const char* kMinimizedArg = "--minimized";
inline constexpr const char* kProductName = "Mirevolt";
inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kWebViewRuntimeMissingText =
    "O Mirevolt precisa do Microsoft Edge WebView2 Runtime para abrir a janela. Baixe-o da Microsoft em "
    "https://developer.microsoft.com/microsoft-edge/webview2/ (\"Evergreen Bootstrapper\"), instale-o e abra o "
    "Mirevolt de novo.";
// WebView2Loader.dll ships beside the program: without it the installation is broken, not the system.
inline constexpr const char* kProgramFilesIncompleteText =
    "O Mirevolt não consegue abrir a janela porque faltam arquivos do programa (WebView2Loader.dll não está "
    "na pasta do Mirevolt). Reinstale o Mirevolt.";
// A start that cannot run because an earlier copy holds the single-instance guard and neither takes the start
// nor ends: told in a box, and the process ends with kCannotRunExitCode.
inline constexpr const char* kEarlierCopyNotAnswering =
    "O Mirevolt não pôde ser aberto: o Mirevolt aberto antes não está respondendo. Encerre-o no Gerenciador de "
    "Tarefas (Ctrl+Shift+Esc) e abra o Mirevolt de novo.";
inline constexpr int kCannotRunExitCode = 2;
// Shown to a start made while the copy opened before finishes its saves on its way out, until that copy ends.
inline constexpr const char* kWaitingForEarlierExit = "O Mirevolt está terminando de salvar; ele abrirá em seguida.";
// Shown by Windows while the program finishes a recording at logoff or shutdown.
inline constexpr const char* kSessionEndReason = "O Mirevolt está salvando a gravação e os clipes em andamento.";

// True when any argument is exactly "--minimized" (case-sensitive, nothing more).
bool is_minimized(const std::vector<std::string>& args);

// The start-with-Windows registration, kept in the state registry from the entry on.
struct AutostartService {
    platform::AutostartEntry entry;
};
AutostartService make_autostart_service();
void apply_autostart(App& app, bool enabled);

// What the interface needs fixed at build time: identity and the embedded files.
struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
};
Result<AppContext> generate_context();

void open_main_window(App& app, const std::optional<std::string>& route);
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);
void on_run_event(App& app, platform::shell::RunEvent& event);
// Sleep and resume: the replay buffer's runs end before the sleep and start again, afresh, after it.
void on_power_change(App& app, platform::shell::PowerChange change);
// Ends the program with `code`: through the event loop, or at once when the loop cannot be asked.
void exit_app(App& app, int code);

// Ends FFmpeg runs left behind by an earlier run of this program: processes of its own FFmpeg
// executable whose parent is no longer a running copy of the program and whose arguments lie in
// `buffer_dir`. Another program's capture, with a buffer folder of its own, is left alone.
void sweep_orphan_ffmpeg(const std::string& buffer_dir);
// Whether an argument after the program names a path inside `folder` (by components, "%%" read as
// the "%" that FFmpeg's output patterns double).
bool arguments_name_folder(const std::vector<std::string>& args, const std::string& folder);
// Two canonical paths name the same file: same components, each compared exactly.
bool same_path_components(const std::string& a, const std::string& b);

Status setup(App& app, bool minimized);

}  // namespace mv
