// Provides: a recorder standing in for the tray (the built menu table and its current tooltip, the latest 64
// notifications shown, each also a log line) whose events tests send. Leaves out: any icon or menu on screen.
#include <deque>
#include <mutex>

#include "log.h"
#include "platform/posix/tray_recorder.h"

namespace mv::platform::tray {

namespace {

constexpr std::size_t kKeptNotifications = 64;  // the log keeps every one

struct TrayRecorder {
    std::mutex mutex;
    std::optional<TraySpec> spec;
    std::deque<std::pair<std::string, std::string>> notifications;
};

TrayRecorder& recorder() {
    static TrayRecorder& r = *new TrayRecorder;  // other threads may notify while the process ends
    return r;
}

}  // namespace

Status build(TraySpec spec) {
    std::lock_guard lock(recorder().mutex);
    recorder().spec = std::move(spec);
    return {};
}

Status set_tooltip(const std::string& text) {
    std::lock_guard lock(recorder().mutex);
    if (!recorder().spec) return make_error("no tray icon");
    recorder().spec->tooltip = text;
    return {};
}

void remove() {}  // nothing on screen to take away; the recorded tray stays readable for tests

Status show_notification(const std::string& title, const std::string& body) {
    {
        std::lock_guard lock(recorder().mutex);
        auto& kept = recorder().notifications;
        if (kept.size() == kKeptNotifications) kept.pop_front();
        kept.emplace_back(title, body);
    }
    log_line("notificação: " + body);
    return {};
}

std::optional<TraySpec> built_tray() {
    std::lock_guard lock(recorder().mutex);
    return recorder().spec;
}

std::vector<std::pair<std::string, std::string>> shown_notifications() {
    std::lock_guard lock(recorder().mutex);
    return {recorder().notifications.begin(), recorder().notifications.end()};
}

void send_menu_event(const std::string& id) {
    auto spec = built_tray();
    if (spec && spec->on_menu) spec->on_menu(id);
}

void send_icon_event(const IconEvent& event) {
    auto spec = built_tray();
    if (spec && spec->on_icon) spec->on_icon(event);
}

}  // namespace mv::platform::tray
