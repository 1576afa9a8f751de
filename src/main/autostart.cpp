#include "app.h"
#include "log.h"
#include "main/startup.h"
#include "platform/fs.h"

namespace mv {

AutostartService make_autostart_service() {
    AutostartService service;
    service.entry.app_name = kProductName;
    service.entry.exe_path = platform::current_exe_path().value_or("");  // empty: the path could not be read
    service.entry.args = {kMinimizedArg};
    service.entry.data_dir = app_data_dir();
    return service;
}

void apply_autostart(App& app, bool enabled) {
    const auto& entry = app.state<AutostartService>().entry;
    // Registering an empty program would start nothing at logon while reporting success.
    Status done = enabled && entry.exe_path.empty()
                      ? Status(make_error("caminho do programa indisponível"))
                  : enabled ? platform::autostart_enable(entry)
                            : platform::autostart_disable(entry);
    if (!done) log_line("autostart: " + done.error());
}

}  // namespace mv
