#include "hotkeys/hotkeys.h"

namespace mv {

// Registration arrives with the hotkeys themselves; until then nothing is registered and nothing fails.
std::vector<std::string> apply_hotkeys(App& app, const Hotkeys& hotkeys) {
    (void)app;
    (void)hotkeys;
    return {};
}

}  // namespace mv
