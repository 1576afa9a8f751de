#pragma once
// The application handle: the window shell's services and the registry of shared state, where each
// record is found by its type. One per process; tests build their own with stand-in shell services.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "platform/shell.h"
#include "util/result.h"

namespace mv {

// Ends the program after a broken invariant (a missing registration, a lock left broken).
[[noreturn]] void fatal(std::string_view what);

struct ShellServices {
    std::function<bool(const std::string& label)> window_exists;
    std::function<Status(const std::string& label)> window_unminimize;
    std::function<Status(const std::string& label)> window_show;
    std::function<Status(const std::string& label)> window_focus;
    std::function<Status(const platform::shell::WindowSpec& spec)> create_window;
    // What keeps the window from being made at all; may be empty: nothing.
    std::function<platform::shell::WebViewMissing()> web_view_missing;
    std::function<Status(const std::string& event, const std::string& payload_json)> emit;
    std::function<bool(int code)> request_exit;
    // A message the person must acknowledge, whatever the notification setting; may be empty: none.
    std::function<void(const std::string& title, const std::string& text)> show_alert;
};

ShellServices platform_shell_services();

class App {
public:
    explicit App(ShellServices shell = platform_shell_services()) : shell_(std::move(shell)) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const ShellServices& shell() const { return shell_; }

    // Registers a record; a second registration of the same type is refused.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mu_);
        return registry_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    template <class T>
    T* try_state() const {
        std::lock_guard lock(mu_);
        auto it = registry_.find(std::type_index(typeid(T)));
        return it == registry_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // The registered record of type T; its absence is a fatal error.
    template <class T>
    T& state() const {
        if (T* found = try_state<T>()) return *found;
        fatal(std::string("estado não registrado: ") + typeid(T).name());
    }

    // Sends an event to the page; failures are the caller's to ignore.
    Status emit(const std::string& event, const std::string& payload_json) const {
        return shell_.emit(event, payload_json);
    }

private:
    ShellServices shell_;
    mutable std::mutex mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> registry_;
};

}  // namespace mv
