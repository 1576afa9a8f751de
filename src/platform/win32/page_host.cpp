// Provides: the page host on Windows: the services that the main window's web view serves the
// page with, and events sent to it. Leaves out: any server; the web view answers its own requests.
#include "platform/page_host.h"

#include <mutex>

#include "json/write.h"
#include "platform/shell.h"
#include "platform/win32/page_services.h"
#include "platform/win32/webview.h"

namespace mv::platform::page_host {

namespace {
struct HostState {
    std::mutex mutex;
    Services services;
};
HostState& host() {
    static HostState& h = *new HostState;
    return h;
}
}  // namespace

Result<std::string> start(Services services) {
    std::lock_guard lock(host().mutex);
    host().services = std::move(services);
    return std::string();
}

void broadcast(const std::string& event, const std::string& payload_json) {
    std::string message = "{\"event\":";
    json::append_string(message, event);
    message += ",\"payload\":" + (payload_json.empty() ? std::string("null") : payload_json) + "}";
    shell::post([message] { webview::post_json(message); });
}

}  // namespace mv::platform::page_host

namespace mv::platform::win32 {

page_host::Services page_services() {
    std::lock_guard lock(page_host::host().mutex);
    return page_host::host().services;
}

}  // namespace mv::platform::win32
