#pragma once
// The tray icon and its menu.
#include <string>
#include <vector>

#include "platform/tray.h"
#include "util/result.h"

namespace mv {

class App;

// The menu's entries in order: {id, text}, the separator with an empty id.
const std::vector<platform::tray::MenuItem>& tray_menu();

// Builds the tray icon and menu; an error here stops the start-up.
Status build_tray(App& app);

// A menu entry was chosen, by its id.
void on_tray_menu_event(App& app, const std::string& id);
// A click or pointer event on the icon: the left button's release opens the main window.
void on_tray_icon_event(App& app, const platform::tray::IconEvent& event);

}  // namespace mv
