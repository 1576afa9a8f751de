#include <gtest/gtest.h>

#include "platform/env.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

TEST(Env, MissingEmptyAndNotUnicodeAreThreeAnswers) {
    const std::string name = "MIREVOLT_TEST_ENV_VALUE";
    test::ScopedEnv restore(name, std::nullopt);

    EXPECT_EQ(get_env(name).state, EnvState::missing);

    set_env(name, std::string());
    EnvValue empty = get_env(name);
    EXPECT_EQ(empty.state, EnvState::present);
    EXPECT_EQ(empty.value, "");

    set_env(name, std::string("C:\\Usu\xC3\xA1rio"));
    EnvValue text = get_env(name);
    EXPECT_EQ(text.state, EnvState::present);
    EXPECT_EQ(text.value, "C:\\Usu\xC3\xA1rio");

    set_env_not_unicode(name);
    EnvValue bad = get_env(name);
    EXPECT_EQ(bad.state, EnvState::not_unicode);
    EXPECT_EQ(bad.value, "");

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
    for (const char* bytes : cases) {
        set_env(name, std::string(bytes));
        EXPECT_EQ(get_env(name).state, EnvState::not_unicode) << testing::PrintToString(bytes);
    }
    set_env(name, std::string("\xF0\x9F\x8E\xAE"));  // a four-byte character is fine
    EXPECT_EQ(get_env(name).state, EnvState::present);
}

}  // namespace
}  // namespace mv::platform
