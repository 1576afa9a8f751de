// Provides: environment variables of this process (getenv, setenv, unsetenv) with the three answers; the three
// Windows folder variables, when unset, answered with the usual Linux places (XDG folders, then the home folder).
// Leaves out: locking against other threads changing the environment; callers set variables at start-up or in tests.
#include "platform/env.h"

#include <cstdlib>
#include <string>

#include "platform/fs.h"
#include "util/utf8.h"

namespace mv::platform {

namespace {

EnvValue read_env(std::string_view name) {
    const char* raw = std::getenv(std::string(name).c_str());
    if (raw == nullptr) return {};
    std::string_view bytes(raw);
    if (!is_valid_utf8(bytes)) return EnvValue{EnvState::not_unicode, {}};
    return EnvValue{EnvState::present, std::string(bytes)};
}

// An XDG folder variable, else the home folder with `home_leaf`; empty values count as unset.
EnvValue linux_place(const char* xdg, const char* home_leaf) {
    if (xdg != nullptr) {
        EnvValue v = read_env(xdg);
        if (v.state == EnvState::present && !v.value.empty()) return v;
    }
    EnvValue home = read_env("HOME");
    if (home.state != EnvState::present || home.value.empty()) return {};
    if (*home_leaf != '\0') home.value = path_join(home.value, home_leaf);
    return home;
}

}  // namespace

EnvValue get_env(std::string_view name) {
    EnvValue v = read_env(name);
    if (v.state != EnvState::missing) return v;
    // A Linux desktop sets none of the Windows folder variables.
    if (name == "APPDATA") return linux_place("XDG_CONFIG_HOME", ".config");
    if (name == "LOCALAPPDATA") return linux_place("XDG_DATA_HOME", ".local/share");
    if (name == "USERPROFILE") return linux_place(nullptr, "");
    return v;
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
