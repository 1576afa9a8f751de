#include "actions/actions.h"

namespace mv {

// Placeholder until the actions land.
std::optional<Action> action_from_name(std::string_view name) {
    if (name == "save_clip") return Action::SaveClip;
    if (name == "toggle_recording") return Action::ToggleRecording;
    if (name == "toggle_mic") return Action::ToggleMic;
    if (name == "toggle_buffer") return Action::ToggleBuffer;
    return std::nullopt;
}
void run_action(App&, Action) {}
void settle_before_exit(App&) {}

}  // namespace mv
