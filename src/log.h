#pragma once
// The program's log: one line per event in <local data>/logs/mirevolt.log, rotated once past
// 2,000,000 bytes. Best-effort: nothing that goes wrong here reaches the caller.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace mv {

inline constexpr std::uint64_t kLogRotateBytes = 2'000'000;

// <LOCALAPPDATA>/Mirevolt, with "." in place of a missing or not-valid-Unicode variable. Not created.
std::string app_data_dir();
std::string log_dir();
std::string log_path();
std::string old_log_path();

// Whole seconds since the Unix epoch; 0 for a clock set before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);
std::string format_log_line(std::uint64_t seconds, std::string_view message);

void log_line(std::string_view message);

}  // namespace mv
