#include "log.h"

#include <mutex>

#include "platform/env.h"
#include "platform/fs.h"

namespace mv {

std::string app_data_dir() {
    auto v = platform::get_env("LOCALAPPDATA");
    std::string base = v.state == platform::EnvState::present ? v.value : std::string(".");
    return platform::path_join(base, "Mirevolt");
}

std::string log_dir() { return platform::path_join(app_data_dir(), "logs"); }
std::string log_path() { return platform::path_join(log_dir(), "mirevolt.log"); }
std::string old_log_path() { return platform::path_join(log_dir(), "mirevolt.old.log"); }

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
    auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string format_log_line(std::uint64_t seconds, std::string_view message) {
    std::string line;
    line.reserve(message.size() + 24);
    line += '[';
    line += std::to_string(seconds);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

void log_line(std::string_view message) {
    // One lock around the size check, the rotation and the append: without it two threads can both
    // see an oversized log and the second rotation replaces the previous log with a fresh one. The
    // lock is never destroyed, so detached threads may still log while the process ends.
    static std::mutex& log_mutex = *new std::mutex;
    try {
        std::lock_guard lock(log_mutex);

        const std::string dir = log_dir();
        (void)platform::create_dirs(dir);
        const std::string current = platform::path_join(dir, "mirevolt.log");
        if (auto size = platform::file_size(current); size && *size > kLogRotateBytes) {
            (void)platform::rename_replace(current, platform::path_join(dir, "mirevolt.old.log"));
        }
        (void)platform::append_file(current,
                                    format_log_line(unix_seconds(std::chrono::system_clock::now()), message));
    } catch (...) {
        // Logging is best-effort: not even a failed allocation or lock reaches the caller.
    }
}

}  // namespace mv
