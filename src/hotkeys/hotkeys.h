#pragma once
// The four global hotkeys: registration with conflict and availability texts, and the press handler
// with its per-hotkey repeat filter.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "platform/hotkeys.h"
#include "settings/settings.h"

namespace mv {

class App;

// The global-shortcut service in the application's registry; the entry registers the system's one.
struct HotkeyService {
    std::shared_ptr<platform::hotkeys::Service> backend;
};

// Who runs an action for the hotkeys and the tray. Absent from the registry: run_action. Tests register
// their own to see which action a key or a menu entry reached.
struct ActionRunner {
    std::function<void(App&, Action)> run;
};
void run_bound_action(App& app, Action action);

// Drops presses of one hotkey that come less than 500 ms after the last accepted one.
class RepeatFilter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kWindow = std::chrono::milliseconds(500);

    // True when a press at `now` is accepted (and becomes the last accepted one).
    bool accept(Clock::time_point now);

private:
    std::mutex mu_;
    std::optional<Clock::time_point> last_;
};

// What each registration hands the service: the action and its own filter, fresh per registration.
struct HotkeyHandler {
    explicit HotkeyHandler(Action a) : action(a) {}
    Action action;
    RepeatFilter filter;
};

// Registers the bindings and returns one text per binding that could not be registered.
std::vector<std::string> apply_hotkeys(App& app, const Hotkeys& hotkeys);

// A hotkey's key went down (pressed) or up: a release is ignored, a repeat within 500 ms dropped.
void on_hotkey(App& app, HotkeyHandler& handler, bool pressed,
               RepeatFilter::Clock::time_point now = RepeatFilter::Clock::now());

}  // namespace mv
