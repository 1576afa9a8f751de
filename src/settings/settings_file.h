#pragma once
// The settings file <APPDATA>/Mirevolt/settings.json: where it is, the load at start-up with its
// backup and quarantine, and the one writer.
#include <string>

#include "settings/settings.h"
#include "util/result.h"

namespace mv {

std::string settings_path();

// Never fails: the file, else its backup, else the defaults (see the .cpp for the rules).
Settings load_settings();

// The only writer of the settings file; one write at a time.
Status write_settings_file(const Settings& settings);

}  // namespace mv
