#include "app.h"
#include "log.h"
#include "main/startup.h"
#include "platform/fs.h"

namespace mv {

AutostartService make_autostart_service() {
    AutostartService service;
    service.entry.app_name = kProductName;
    service.entry.exe_path = platform::current_exe_path().value_or("");
    service.entry.args = {kMinimizedArg};
    service.entry.data_dir = app_data_dir();
    return service;
}

void apply_autostart(App& app, bool enabled) {
    const auto& entry = app.state<AutostartService>().entry;
    Status done = enabled ? platform::autostart_enable(entry) : platform::autostart_disable(entry);
    if (!done) log_line("autostart: " + done.error());
}

}  // namespace mv
