/*
 * Answers the page's reads of settings, runtime state and autostart, adds a game the person picked
 * by path, and runs named actions. Reads copy the shared state and encode the copy. Adding a game
 * checks the path first. It then updates the game list and writes the settings file under one
 * lock. Finally it drops the executable from the runtime candidates and announces the change.
 */
#include <algorithm>

#include "app.h"
#include "commands/effects.h"
#include "commands/handlers.h"
#include "commands/text_trim.h"
#include "game_detect/game_detect.h"
#include "main/startup.h"
#include "platform/autostart.h"
#include "platform/fs.h"
#include "settings/settings_encode.h"
#include "settings/settings_file.h"
#include "state/state.h"
#include "util/unicode_case.h"

namespace mv {

CommandAnswer get_settings_command(App& app, const CommandArgs&) {
    const Settings settings = app.state<AppState>().settings.copy();
    return settings_to_compact_json(settings);
}

CommandAnswer get_runtime_command(App& app, const CommandArgs&) {
    const RuntimeState runtime = app.state<AppState>().runtime.copy();
    return runtime_to_json(runtime);
}

namespace {

// Removes every leading and trailing double quote, e.g. "\"C:\\g.exe\"" gives C:\g.exe; quotes in
// the middle stay.
std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

// A given name that is empty or only white space is ignored. Then a known game's name is used;
// otherwise the executable name with each trailing ".exe" removed, e.g. "game.exe.exe" gives
// "game".
std::string display_name(const std::optional<std::string>& given, const std::string& exe) {
    if (given && !trim_unicode_space(*given).empty()) return *given;
    if (auto known = known_game(exe)) return *known;
    std::string_view name = exe;
    while (name.ends_with(".exe")) name.remove_suffix(4);
    return std::string(name);
}

}  // namespace

CommandAnswer add_game_command(App& app, const CommandArgs& args) {
    auto& state = app.state<AppState>();
    auto path_arg = args.path("path");
    if (!path_arg) return Error{path_arg.error()};
    auto name_arg = args.optional_text("name");
    if (!name_arg) return Error{name_arg.error()};

    const std::string path(strip_quotes(*path_arg));
    // The extension is checked on the lower-cased path, so "GAME.EXE" passes; the file must also
    // exist.
    if (!to_lower_full(path).ends_with(".exe") || !platform::is_file(path)) {
        return make_error("Informe o caminho completo de um arquivo .exe existente.");
    }
    const auto cut = path.find_last_of("\\/");
    // The stored executable is the lower-cased file name after the last slash or backslash; with
    // no separator, the whole path.
    const std::string exe = to_lower_full(cut == std::string::npos ? path : path.substr(cut + 1));

    std::optional<std::string> refused;
    state.settings.with([&](Settings& s) {
        const bool listed =
            std::any_of(s.games.begin(), s.games.end(), [&](const GameEntry& g) { return g.exe == exe; });
        // The duplicate check runs under the same lock as the push, so two concurrent adds cannot
        // both list one executable.
        if (listed) {
            refused = "Este executável já está na lista.";
            return;
        }
        s.games.push_back(GameEntry{display_name(*name_arg, exe), exe, path, true, std::nullopt, true});
        // Written under the lock, so the file always follows the settings in memory.
        if (auto written = write_settings_file(s); !written) {
            refused = platform::failure_text("Não foi possível salvar o jogo", written.error());
        }
    });
    if (refused) return make_error(*refused);

    // Any pending candidate for the same executable is removed, so the page stops offering it.
    state.runtime.with([&](RuntimeState& r) {
        std::erase_if(r.candidates, [&](const GameCandidate& c) { return c.exe == exe; });
    });
    (void)app.emit("state-changed", "null");
    return std::string("null");
}

CommandAnswer trigger_action_command(App& app, const CommandArgs& args) {
    auto name = args.text("action");
    if (!name) return Error{name.error()};
    const auto action = action_from_name(*name);
    // An unknown action name is refused before any effect runs.
    if (!action) return make_error("Ação desconhecida: " + *name + ".");
    // Refused because the program is ending: an error for the page, never an answer of success.
    if (Status ran = command_effects(app).run_action(app, *action); !ran) return Error{ran.error()};
    return std::string("null");
}

CommandAnswer autostart_status_command(App& app, const CommandArgs&) {
    const auto enabled = platform::autostart_is_enabled(app.state<AutostartService>().entry);
    // A failed query answers "false", the same as disabled.
    return std::string(enabled && *enabled ? "true" : "false");
}

}  // namespace mv
