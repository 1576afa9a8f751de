/*
 * Tests that get_env reports one of three states: missing, present (even with an empty value) or
 * not_unicode (with an empty value). Ill-formed UTF-8 must count as not_unicode. When APPDATA,
 * LOCALAPPDATA or USERPROFILE is unset, its value is derived from HOME and the XDG variables. Each
 * test first sets every variable it reads through test::ScopedEnv, with nullopt standing for
 * unset.
 */
#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

TEST(Env, MissingEmptyAndNotUnicodeAreThreeAnswers) {
    const std::string name = "MIREVOLT_TEST_ENV_VALUE";
    // The test starts from an unset variable, so the first get_env must answer missing.
    test::ScopedEnv restore(name, std::nullopt);

    EXPECT_EQ(get_env(name).state, EnvState::missing);

    // An empty value is still a set variable, so it must read as present, not missing.
    set_env(name, std::string());
    EnvValue empty = get_env(name);
    EXPECT_EQ(empty.state, EnvState::present);
    EXPECT_EQ(empty.value, "");

    set_env(name, std::string("C:\\Usu\xC3\xA1rio"));
    EnvValue text = get_env(name);
    EXPECT_EQ(text.state, EnvState::present);
    EXPECT_EQ(text.value, "C:\\Usu\xC3\xA1rio");

    // The value comes back empty here just as for an empty variable, so callers must tell the two
    // apart by state, not by value.
    set_env_not_unicode(name);
    EnvValue bad = get_env(name);
    EXPECT_EQ(bad.state, EnvState::not_unicode);
    EXPECT_EQ(bad.value, "");

    // Passing nullopt unsets the variable again.
    set_env(name, std::nullopt);
    EXPECT_EQ(get_env(name).state, EnvState::missing);
}

// Bytes that look almost like UTF-8 must still count as not valid text.
TEST(Env, IllFormedUtf8IsNotUnicode) {
    const std::string name = "MIREVOLT_TEST_ENV_BYTES";
    test::ScopedEnv restore(name, std::nullopt);
    const char* cases[] = {
        "\xC0\xAF",          // overlong "/"
        "\xED\xA0\x80",      // surrogate half
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "abc\xE2\x82",       // truncated at the end
    };
    // All cases reuse one variable, each set over the last, and a failure prints the bytes of the
    // case that failed.
    for (const char* bytes : cases) {
        set_env(name, std::string(bytes));
        EXPECT_EQ(get_env(name).state, EnvState::not_unicode) << testing::PrintToString(bytes);
    }
    // A valid multibyte character must still be present, so the check cannot be rejecting every
    // high byte.
    set_env(name, std::string("\xF0\x9F\x8E\xAE"));  // a four-byte character is fine
    EXPECT_EQ(get_env(name).state, EnvState::present);
}

// A Linux desktop sets none of the Windows folder variables; unset ones take the usual places.
TEST(Env, WindowsFolderVariablesFallBackToTheLinuxPlaces) {
    // home, config and data are the values given to HOME, XDG_CONFIG_HOME and XDG_DATA_HOME, where
    // nullopt leaves the variable unset.
    struct Case {
        const char* name;
        const char* variable;
        std::optional<std::string> home, config, data;
        EnvState state;
        std::string value;
    };
    const std::optional<std::string> none;
    // For example, with APPDATA unset, HOME=/home/a and XDG_CONFIG_HOME unset, the result is
    // /home/a/.config. An empty HOME with no XDG folder gives missing, and USERPROFILE has no
    // fallback other than HOME.
    const Case cases[] = {
        {"settings under XDG_CONFIG_HOME", "APPDATA", "/home/a", "/cfg", none, EnvState::present, "/cfg"},
        {"settings under ~/.config", "APPDATA", "/home/a", none, none, EnvState::present, "/home/a/.config"},
        {"an empty XDG folder counts as unset", "APPDATA", "/home/a", "", none, EnvState::present, "/home/a/.config"},
        {"log under XDG_DATA_HOME", "LOCALAPPDATA", "/home/a", none, "/data", EnvState::present, "/data"},
        {"log under ~/.local/share", "LOCALAPPDATA", "/home/a", "/cfg", none, EnvState::present,
         "/home/a/.local/share"},
        {"profile is the home folder", "USERPROFILE", "/home/a", "/cfg", "/data", EnvState::present, "/home/a"},
        {"no home at all", "USERPROFILE", none, "/cfg", "/data", EnvState::missing, ""},
        {"no home and no XDG folder", "LOCALAPPDATA", "", none, none, EnvState::missing, ""},
        {"other variables stay missing", "MIREVOLT_TEST_ENV_OTHER", "/home/a", "/cfg", "/data", EnvState::missing, ""},
    };
    for (const Case& c : cases) {
        // These are scoped to each iteration, so every case sees exactly its own four variables.
        test::ScopedEnv var(c.variable, std::nullopt), home("HOME", c.home), config("XDG_CONFIG_HOME", c.config),
            data("XDG_DATA_HOME", c.data);
        const EnvValue v = get_env(c.variable);
        EXPECT_EQ(v.state, c.state) << c.name;
        EXPECT_EQ(v.value, c.value) << c.name;
    }
    // A set variable, even an empty one, is taken as it is.
    test::ScopedEnv set("APPDATA", std::string()), home("HOME", std::string("/home/a"));
    EXPECT_EQ(get_env("APPDATA").state, EnvState::present);
    EXPECT_EQ(get_env("APPDATA").value, "");
}

}  // namespace
}  // namespace mv::platform
