#pragma once
// Writing settings: the pretty form of the settings file and the compact form sent to the page.
#include <string>

#include "settings/settings.h"

namespace mv {

std::string settings_to_pretty_json(const Settings& settings);
std::string settings_to_compact_json(const Settings& settings);
std::string recording_to_compact_json(const Recording& recording);

}  // namespace mv
