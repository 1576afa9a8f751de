#pragma once
// The clips library: the folder the page may read, and the automatic cleanup.
#include <optional>
#include <string>

namespace mv {

class App;

// Creates the clips folder (a failure is ignored) and lets the page's file protocol read it.
void update_asset_scope(App& app, const std::string& folder);
// The folder the page's file protocol may currently read.
std::optional<std::string> asset_scope_folder();

// Body of the clean-up thread started at start-up: one automatic clean-up, then it ends.
void cleanup_thread(App& app);
void run_auto_cleanup(App& app);

}  // namespace mv
