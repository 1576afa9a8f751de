#pragma once
// Linux stand-in of the tray: what was built and shown, and a way for tests to send it events.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tray.h"

namespace mv::platform::tray {

// The tray as last built; nothing before build().
std::optional<TraySpec> built_tray();
// The latest 64 notifications shown, as {title, body}, oldest first.
std::vector<std::pair<std::string, std::string>> shown_notifications();
// Calls the built tray's handlers as a click on an entry or on the icon would.
void send_menu_event(const std::string& id);
void send_icon_event(const IconEvent& event);

}  // namespace mv::platform::tray
