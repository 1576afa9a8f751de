/*
 * Builds the tray icon with a fixed menu and routes menu choices and icon clicks to actions and
 * windows. build_tray hands the platform layer a spec whose two callbacks lead to
 * on_tray_menu_event and on_tray_icon_event, which dispatch by menu id or by button and state.
 */
#include "tray/tray.h"

#include "actions/actions.h"
#include "app.h"
#include "hotkeys/hotkeys.h"
#include "main/startup.h"

namespace mv {

// A function-local static: built once, and the same vector is returned on every call.
const std::vector<platform::tray::MenuItem>& tray_menu() {
    static const std::vector<platform::tray::MenuItem> menu = {
        {"open", "Abrir Mirevolt"},
        {"save", "Salvar clipe"},
        {"record", "Iniciar/parar gravação manual"},
        {"capture", "Ativar/desativar captura"},
        {"mic", "Ativar/desativar microfone"},
        {"mixer", "Abrir Mixer"},
        {"settings", "Configurações"},
        {"", ""},
        {"quit", "Sair completamente"},
    };
    return menu;
}

Status build_tray(App& app) {
    platform::tray::TraySpec spec;
    spec.id = "main";
    spec.tooltip = kProductName;
    spec.menu = tray_menu();
    spec.menu_on_left_click = false;
    // Both callbacks hold App by reference, so App must outlive the tray.
    spec.on_menu = [&app](const std::string& id) { on_tray_menu_event(app, id); };
    spec.on_icon = [&app](const platform::tray::IconEvent& event) { on_tray_icon_event(app, event); };
    return platform::tray::build(std::move(spec));
}

// Ids not listed here, such as the separator's empty id, do nothing.
void on_tray_menu_event(App& app, const std::string& id) {
    if (id == "open") {
        open_main_window(app, std::nullopt);
    } else if (id == "save") {
        run_bound_action(app, Action::SaveClip);
    } else if (id == "record") {
        run_bound_action(app, Action::ToggleRecording);
    } else if (id == "capture") {
        run_bound_action(app, Action::ToggleBuffer);
    } else if (id == "mic") {
        run_bound_action(app, Action::ToggleMic);
    } else if (id == "mixer" || id == "settings") {
        // The id itself is passed as the page to open, where "open" passes none.
        open_main_window(app, id);
    } else if (id == "quit") {
        // The recording under way and the saves in flight finish on the way out (on_run_event).
        exit_app(app, 0);
    }
}

void on_tray_icon_event(App& app, const platform::tray::IconEvent& event) {
    using platform::tray::ButtonState;
    using platform::tray::IconEventKind;
    using platform::tray::MouseButton;
    // Only the left button's release opens the window, so one click opens it once.
    if (event.kind == IconEventKind::click && event.button == MouseButton::left && event.state == ButtonState::up) {
        open_main_window(app, std::nullopt);
    }
}

}  // namespace mv
