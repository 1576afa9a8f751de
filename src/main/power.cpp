#include <atomic>
#include <chrono>

#include "app.h"
#include "capture/session.h"
#include "log.h"
#include "main/startup.h"

namespace mv {

namespace {

// Windows allows about two seconds for the suspend; the runs end well within that.
constexpr auto kSuspendWait = std::chrono::milliseconds(1500);

// The replay buffer was running when the machine went to sleep, and was ended for it.
std::atomic<bool>& stopped_for_sleep() {
    static auto& stopped = *new std::atomic<bool>(false);
    return stopped;
}

}  // namespace

void on_power_change(App& app, platform::shell::PowerChange change) {
    using platform::shell::PowerChange;
    if (change == PowerChange::suspending) {
        // The capture device does not survive the sleep: runs left going would fail one after another at the
        // wake and could switch the buffer off while the person plays. They end in order now instead.
        if (!capture_session_active()) return;
        stopped_for_sleep().store(true);
        log_line("suspensão do sistema: captura encerrada");
        stop_buffer();
        platform::shell::wait_until([] { return !buffer_running(); }, kSuspendWait);
        return;
    }
    if (!stopped_for_sleep().exchange(false)) return;
    // A new session: a fresh start, not a failure of the old one. Still ending, the old one starts it at its end.
    log_line("sistema retomado: captura reiniciada");
    start_buffer(app);
}

}  // namespace mv
