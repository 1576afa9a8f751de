/*
 * Registers the four configured hotkeys with the platform shortcut service and routes each press
 * to its action. apply_hotkeys installs the system service if the App has none, clears earlier
 * registrations, then parses and registers each non-blank binding with a fresh HotkeyHandler. The
 * service's callback calls on_hotkey, which drops releases and asks the handler's RepeatFilter
 * before run_bound_action. That function hands the action to a registered ActionRunner, or
 * otherwise to run_action.
 */
#include "hotkeys/hotkeys.h"

#include <set>
#include <utility>

#include "app.h"
#include "hotkeys/binding.h"
#include "log.h"
#include "util/unicode_case.h"

namespace mv {

namespace {

std::string trim_blanks(const std::string& s) {
    const char* blanks = " \t\n\r\v\f";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    // All-blank text yields an empty string, which apply_hotkeys treats as an unbound action.
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

void run_bound_action(App& app, Action action) {
    if (auto* runner = app.try_state<ActionRunner>(); runner && runner->run) {
        runner->run(app, action);
        return;
    }
    run_action(app, action);
}

bool RepeatFilter::accept(Clock::time_point now) {
    std::lock_guard lock(mu_);
    // A clock that went back cannot measure the gap: that counts as too soon.
    if (last_ && (now < *last_ || now - *last_ < kWindow)) return false;
    // Only accepted presses move the window: with kWindow at 500 ms, presses at 0, 300 and 520 ms
    // are accepted, dropped and accepted.
    last_ = now;
    return true;
}

void on_hotkey(App& app, HotkeyHandler& handler, bool pressed, RepeatFilter::Clock::time_point now) {
    if (!pressed) return;
    if (!handler.filter.accept(now)) return;
    run_bound_action(app, handler.action);
}

std::vector<std::string> apply_hotkeys(App& app, const Hotkeys& hotkeys) {
    // The entry registers the system's service; an application handle made without it (a command
    // layer under test) gets the same one rather than an abort.
    if (!app.try_state<HotkeyService>()) {
        app.manage(std::make_shared<HotkeyService>(HotkeyService{platform::hotkeys::system_service()}));
    }
    // Unregistering everything first means each call replaces all earlier bindings; the status of
    // that step is ignored.
    auto& service = *app.state<HotkeyService>().backend;
    (void)service.unregister_all();

    const std::pair<const std::string*, Action> bindings[] = {
        {&hotkeys.save_clip, Action::SaveClip},
        {&hotkeys.toggle_recording, Action::ToggleRecording},
        {&hotkeys.toggle_mic, Action::ToggleMic},
        {&hotkeys.toggle_buffer, Action::ToggleBuffer},
    };
    std::vector<std::string> errors;
    std::set<std::string> seen;
    for (const auto& [text, action] : bindings) {
        const std::string binding = trim_blanks(*text);
        if (binding.empty()) continue;
        // Conflicts compare the trimmed text in lower case, so "Ctrl+A" and "ctrl+a" clash but
        // "Ctrl + A" does not. The first binding still registers; each later one only reports the
        // conflict.
        if (!seen.insert(to_lower_full(binding)).second) {
            errors.push_back("Conflito: \"" + binding + "\" está atribuído a mais de uma ação");
            continue;
        }
        auto parsed = parse_binding(binding);
        Status registered = parsed ? Status{} : Status{make_error(parsed.error())};
        if (parsed) {
            auto handler = std::make_shared<HotkeyHandler>(action);
            // The callback owns the handler through the shared pointer, keeping its filter alive
            // while registered; it holds the App by reference, so the App must outlive the
            // registration.
            registered = service.register_hotkey(*parsed, [&app, handler](bool pressed) {
                on_hotkey(app, *handler, pressed);
            });
        }
        if (!registered) {
            errors.push_back("\"" + binding + "\" indisponível (em uso por outro programa ou inválido): " +
                             registered.error());
        }
    }
    for (const auto& e : errors) log_line(e);
    return errors;
}

}  // namespace mv
