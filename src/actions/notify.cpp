#include "actions/actions.h"
#include "app.h"
#include "main/startup.h"
#include "platform/tray.h"
#include "state/state.h"

namespace mv {

void notify(App& app, const std::string& message) {
    const bool on = app.state<AppState>().settings.with([](const Settings& s) { return s.general.notifications; });
    if (!on) return;
    // The caller has usually logged the same message, so a notification that cannot be shown is let go.
    (void)platform::tray::show_notification(kProductName, message);
}

}  // namespace mv
