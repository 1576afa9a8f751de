#pragma once
// The four global hotkeys.
#include <string>
#include <vector>

#include "settings/settings.h"

namespace mv {

class App;

// Registers the bindings and returns one text per binding that could not be registered.
std::vector<std::string> apply_hotkeys(App& app, const Hotkeys& hotkeys);

}  // namespace mv
