#pragma once
// The settings file <APPDATA>/Mirevolt/settings.json: where it is, the load at start-up with its
// backup and quarantine, and the one writer.
#include <cstdint>
#include <string>

#include "settings/settings.h"
#include "util/result.h"

namespace mv {

std::string settings_path();

// Never fails: the file, else its backup, else the defaults (see the .cpp for the rules).
Settings load_settings();

// The largest settings file read back, and so the largest written. It keeps FIFOs, devices and absurd
// files out of memory and lies far above real settings (ten thousand favourites take about 1 MB).
inline constexpr std::uint64_t kSettingsFileLimit = 16 * 1024 * 1024;
// A write refused because the settings would make a file larger than the load reads back; the file on
// disk stays as it was.
inline constexpr const char* kSettingsTooLarge = "configurações grandes demais para o arquivo (mais de 16 MB)";

// The only writer of the settings file; one write at a time.
Status write_settings_file(const Settings& settings);

}  // namespace mv
