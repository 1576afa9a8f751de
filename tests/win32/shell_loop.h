// The Windows tests' event loop: `body` runs on a worker thread while the calling thread runs the
// shell's loop (timers, tray and hotkey messages need it); the loop ends when the body returns.
#pragma once

#include <functional>
#include <thread>

#include "platform/shell.h"

namespace mv::test {

// `on_loop` runs first, on the loop's thread.
inline void with_loop(const std::function<void()>& body, const std::function<void()>& on_loop = {}) {
    namespace shell = platform::shell;
    std::thread worker;
    shell::Handlers handlers;
    handlers.on_start = [&] {
        if (on_loop) on_loop();
        worker = std::thread([&] {
            body();
            shell::request_exit(0);
        });
        return Status{};
    };
    handlers.on_run_event = [](shell::RunEvent& e) {
        if (e.kind == shell::RunEventKind::exit_requested && !e.exit_code) e.prevent_exit = true;
    };
    shell::run(std::move(handlers));
    worker.join();
}

}  // namespace mv::test
