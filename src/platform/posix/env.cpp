// Provides: environment variables of this process (getenv, setenv, unsetenv) with the three answers.
// Leaves out: locking against other threads changing the environment; callers set variables at start-up or in tests.
#include "platform/env.h"

#include <cstdlib>
#include <string>

#include "util/utf8.h"

namespace mv::platform {

EnvValue get_env(std::string_view name) {
    const char* raw = std::getenv(std::string(name).c_str());
    if (raw == nullptr) return {};
    std::string_view bytes(raw);
    if (!is_valid_utf8(bytes)) return EnvValue{EnvState::not_unicode, {}};
    return EnvValue{EnvState::present, std::string(bytes)};
}

void set_env(std::string_view name, const std::optional<std::string>& value) {
    const std::string key(name);
    if (value) {
        ::setenv(key.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(key.c_str());
    }
}

void set_env_not_unicode(std::string_view name) {
    ::setenv(std::string(name).c_str(), "\xFF", 1);
}

}  // namespace mv::platform
