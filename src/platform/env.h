#pragma once
// Environment variables. Missing, empty and not valid Unicode are three different answers.
#include <optional>
#include <string>
#include <string_view>

namespace mv::platform {

enum class EnvState { missing, not_unicode, present };

struct EnvValue {
    EnvState state = EnvState::missing;
    std::string value;  // UTF-8; set only when present (may be empty)
};

EnvValue get_env(std::string_view name);

// Sets (value) or removes (nullopt) a variable of this process. Used by tests and child set-up.
void set_env(std::string_view name, const std::optional<std::string>& value);

// Sets a variable to raw bytes that are not valid text on this system (tests of the "not valid
// Unicode" answer): an unpaired surrogate on Windows, an invalid UTF-8 byte on Linux.
void set_env_not_unicode(std::string_view name);

}  // namespace mv::platform
