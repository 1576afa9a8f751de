#pragma once
// The tray icon with its menu, and the desktop notification shown from it.
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace mv::platform::tray {

struct MenuItem {
    std::string id;    // empty for a separator
    std::string text;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };
enum class IconEventKind { click, double_click, enter, move, leave };

struct IconEvent {
    IconEventKind kind = IconEventKind::click;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<MenuItem> menu;
    bool menu_on_left_click = false;
    std::function<void(const std::string& id)> on_menu;  // on the loop's thread
    std::function<void(const IconEvent&)> on_icon;      // on the loop's thread
};

// Shows the icon with the program's own icon and keeps it until remove().
Status build(TraySpec spec);

// Any thread. The icon's text from now on (the text shown when the pointer rests on it).
Status set_tooltip(const std::string& text);

// Takes the icon away, at the end of the program: a program that ends without it leaves a dead icon
// behind until the pointer passes over it. Notifications are no longer shown afterwards.
void remove();

// A notification with a title and a body; an error when it cannot be shown.
Status show_notification(const std::string& title, const std::string& body);

}  // namespace mv::platform::tray
