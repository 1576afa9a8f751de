#include "clips/clips.h"

#include <mutex>

#include "app.h"
#include "platform/fs.h"
#include "state/state.h"

namespace mv {

namespace {
std::mutex scope_mutex;
std::optional<std::string> scope_folder;
}  // namespace

void update_asset_scope(App& app, const std::string& folder) {
    (void)app;
    (void)platform::create_dirs(folder);
    std::lock_guard lock(scope_mutex);
    scope_folder = folder;
}

std::optional<std::string> asset_scope_folder() {
    std::lock_guard lock(scope_mutex);
    return scope_folder;
}

// Placeholders until the clips library lands.
std::optional<std::pair<double, double>> disk_space_gb(const std::string&) { return std::nullopt; }
Result<std::string> resolve_clip(App&, std::string_view) {
    return make_error("Clipe não encontrado na pasta de clipes.");
}

void cleanup_thread(App& app) { run_auto_cleanup(app); }

void run_auto_cleanup(App& app) {
    auto& state = app.state<AppState>();
    Storage storage = state.settings.with([](const Settings& s) { return s.storage; });
    if (!storage.auto_cleanup || storage.max_gb == 0) return;
    // Removing clips needs the library's listing, which arrives with the clips library itself; until
    // then an enabled clean-up keeps every clip.
}

}  // namespace mv
