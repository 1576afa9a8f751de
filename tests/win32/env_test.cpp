/*
 * Windows tests showing that the environment reader tells apart a missing variable, an empty one,
 * a present one and one whose UTF-16 value has no UTF-8 form. Values are written through set_env,
 * and through SetEnvironmentVariableW where raw UTF-16 is needed. A lone or reversed surrogate
 * reads as not_unicode with an empty value, and only a proper high-low pair reads as present.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/env.h"
#include "platform/win32/utf16.h"

namespace mv::platform {
namespace {

constexpr const char* kName = "MIREVOLT_TEST_VARIABLE";

TEST(WinEnv, MissingEmptyPresentAndNotUnicodeAreDifferentAnswers) {
    set_env(kName, std::nullopt);
    EXPECT_EQ(get_env(kName).state, EnvState::missing);

    set_env(kName, "");
    EnvValue empty = get_env(kName);
    EXPECT_EQ(empty.state, EnvState::present) << "an empty value is still a value";
    EXPECT_EQ(empty.value, "");

    // "ã" is given as its two UTF-8 bytes, which must come back unchanged after the round trip
    // through UTF-16.
    const std::string user = "C:\\Users\\Jo\xC3\xA3o\\AppData\\Local";
    set_env(kName, user);
    EnvValue present = get_env(kName);
    EXPECT_EQ(present.state, EnvState::present);
    EXPECT_EQ(present.value, user);

    const std::string long_value(5000, 'x');  // past any first guess of the buffer size
    set_env(kName, long_value);
    EXPECT_EQ(get_env(kName).value, long_value);

    // Stores a value that has no UTF-8 form. The reader then reports not_unicode and gives no
    // partial text.
    set_env_not_unicode(kName);
    EnvValue broken = get_env(kName);
    EXPECT_EQ(broken.state, EnvState::not_unicode);
    EXPECT_EQ(broken.value, "");

    set_env(kName, std::nullopt);
    EXPECT_EQ(get_env(kName).state, EnvState::missing) << "removing works after a broken value";
}

TEST(WinEnv, EveryUnpairedSurrogateIsNotUnicode) {
    struct Case {
        std::wstring raw;
        EnvState state;
    } cases[] = {
        {std::wstring{static_cast<wchar_t>(0xDC00)}, EnvState::not_unicode},                          // lone low
        {L"a" + std::wstring{static_cast<wchar_t>(0xD83D)}, EnvState::not_unicode},                   // high at the end
        {std::wstring{static_cast<wchar_t>(0xDE00), static_cast<wchar_t>(0xD83D)}, EnvState::not_unicode},  // reversed
        {std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}, EnvState::present},      // a real pair
    };
    const std::wstring wname = win32::to_wide(kName);
    // Each case writes its raw UTF-16 units directly, bypassing set_env's conversion.
    for (const Case& c : cases) {
        ASSERT_TRUE(SetEnvironmentVariableW(wname.c_str(), c.raw.c_str()));
        EXPECT_EQ(get_env(kName).state, c.state) << "case with " << c.raw.size() << " units, first " << int(c.raw[0]);
    }
    // The last case, the valid pair, remains set, and its UTF-8 form is these four bytes.
    EXPECT_EQ(get_env(kName).value, "\xF0\x9F\x98\x80");
    set_env(kName, std::nullopt);
}

}  // namespace
}  // namespace mv::platform
