#pragma once
// The bodies of the commands, as the dispatcher calls them. Each answers the compact JSON text of
// its result or the error text for the page. Internal to the command layer (and its tests).
#include <string>
#include <string_view>

#include "commands/args.h"
#include "util/result.h"

namespace mv {

class App;

using CommandAnswer = Result<std::string>;

// JSON pieces of the answers.
std::string json_text(std::string_view text);
std::string json_f64(double value);  // shortest round-trip digits; null when not finite

CommandAnswer get_settings_command(App& app, const CommandArgs& args);
CommandAnswer get_runtime_command(App& app, const CommandArgs& args);
CommandAnswer add_game_command(App& app, const CommandArgs& args);
CommandAnswer trigger_action_command(App& app, const CommandArgs& args);
CommandAnswer autostart_status_command(App& app, const CommandArgs& args);

CommandAnswer list_clips_command(App& app, const CommandArgs& args);
CommandAnswer toggle_favorite_command(App& app, const CommandArgs& args);
CommandAnswer copy_file_to_clipboard_command(App& app, const CommandArgs& args);
CommandAnswer open_folder_command(App& app, const CommandArgs& args);
CommandAnswer check_folder_command(App& app, const CommandArgs& args);
CommandAnswer open_clip_command(App& app, const CommandArgs& args);

CommandAnswer save_settings_command(App& app, const CommandArgs& args);
CommandAnswer get_stats_command(App& app, const CommandArgs& args);

CommandAnswer mixer_update_command(App& app, const CommandArgs& args);
CommandAnswer mixer_set_mic_command(App& app, const CommandArgs& args);
CommandAnswer mixer_snapshot_command(App& app, const CommandArgs& args);

// The clip editor's and the share dialog's commands (src/clips/media.h has their bodies).
CommandAnswer clip_info_command(App& app, const CommandArgs& args);
CommandAnswer clip_share_command(App& app, const CommandArgs& args);
CommandAnswer clip_share_stop_command(App& app, const CommandArgs& args);
CommandAnswer clip_trim_command(App& app, const CommandArgs& args);
CommandAnswer clip_tracks_command(App& app, const CommandArgs& args);
CommandAnswer clip_thumb_command(App& app, const CommandArgs& args);

}  // namespace mv
