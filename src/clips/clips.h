#pragma once
// The clips library: the folder the page may read, and the automatic cleanup.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace mv {

class App;

// Free and total space of a folder's disk in decimal gigabytes; nothing when the query fails.
std::optional<std::pair<double, double>> disk_space_gb(const std::string& folder);
// A path from the page, accepted only for an existing file inside the clips folder.
Result<std::string> resolve_clip(App& app, std::string_view path);

// Creates the clips folder (a failure is ignored) and lets the page's file protocol read it.
void update_asset_scope(App& app, const std::string& folder);
// The folder the page's file protocol may currently read.
std::optional<std::string> asset_scope_folder();

// Body of the clean-up thread started at start-up: one automatic clean-up, then it ends.
void cleanup_thread(App& app);
void run_auto_cleanup(App& app);

}  // namespace mv
