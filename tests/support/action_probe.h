#pragma once
// Test stand-ins for the hotkeys and the tray: an action runner that records what it was asked to run,
// a hotkey service that records registrations and can refuse some, and an App wired with both.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "app.h"
#include "hotkeys/hotkeys.h"
#include "state/state.h"
#include "support/test_support.h"

namespace mv::test {

class ActionProbe {
public:
    void record(Action a) {
        std::lock_guard lock(mu_);
        actions_.push_back(a);
    }
    std::vector<Action> actions() const {
        std::lock_guard lock(mu_);
        return actions_;
    }
    void install(App& app) {
        app.manage(std::make_shared<ActionRunner>(ActionRunner{[this](App&, Action a) { record(a); }}));
    }

private:
    mutable std::mutex mu_;
    std::vector<Action> actions_;
};

// Registers every combination not taken and not refused; fires the handlers on demand.
class FakeHotkeyService final : public platform::hotkeys::Service {
public:
    struct Registration {
        platform::hotkeys::Hotkey hotkey;
        platform::hotkeys::Handler handler;
    };

    std::vector<platform::hotkeys::Hotkey> refused;  // as if another program held them
    int unregister_calls = 0;
    std::vector<Registration> live;

    Status unregister_all() override {
        ++unregister_calls;
        live.clear();
        return {};
    }
    Status register_hotkey(const platform::hotkeys::Hotkey& hotkey, platform::hotkeys::Handler handler) override {
        for (const auto& r : refused) {
            if (r == hotkey) return make_error("Hot key is already registered.");
        }
        for (const auto& r : live) {
            if (r.hotkey == hotkey) return make_error("Hot key is already registered.");
        }
        live.push_back({hotkey, std::move(handler)});
        return {};
    }
    void press(std::size_t i, bool pressed = true) { live.at(i).handler(pressed); }
};

// An App with default settings and runtime state, stand-in shell services that record what they are
// asked, the program's folders in a temporary folder, the probe as its action runner and `hotkeys` as its global-shortcut service.
struct ProbeApp {
    ScopedAppEnv env;  // the log and the settings stay in a temporary folder
    std::vector<std::string> shell_calls;
    std::mutex shell_mu;
    ActionProbe probe;
    std::shared_ptr<platform::hotkeys::Service> hotkeys;
    std::unique_ptr<App> app;

    explicit ProbeApp(std::shared_ptr<platform::hotkeys::Service> service = std::make_shared<FakeHotkeyService>())
        : hotkeys(std::move(service)) {
        ShellServices s;
        auto note = [this](std::string what) {
            std::lock_guard lock(shell_mu);
            shell_calls.push_back(std::move(what));
        };
        s.window_exists = [](const std::string&) { return false; };
        s.window_unminimize = [note](const std::string& l) { note("unminimize " + l); return Status{}; };
        s.window_show = [note](const std::string& l) { note("show " + l); return Status{}; };
        s.window_focus = [note](const std::string& l) { note("focus " + l); return Status{}; };
        s.create_window = [note](const platform::shell::WindowSpec& spec) {
            note("create " + spec.label + " " + spec.url);
            return Status{};
        };
        s.emit = [note](const std::string& e, const std::string& p) { note("emit " + e + " " + p); return Status{}; };
        s.request_exit = [note](int code) { note("exit " + std::to_string(code)); return true; };
        app = std::make_unique<App>(std::move(s));
        Settings settings;
        app->manage(std::make_shared<AppState>(settings, initial_runtime(true, false)));
        app->manage(std::make_shared<HotkeyService>(HotkeyService{hotkeys}));
        probe.install(*app);
    }

    std::vector<std::string> calls() {
        std::lock_guard lock(shell_mu);
        return shell_calls;
    }
    FakeHotkeyService& fake() { return static_cast<FakeHotkeyService&>(*hotkeys); }
};

}  // namespace mv::test
