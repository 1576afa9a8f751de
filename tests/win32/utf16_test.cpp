/*
 * Checks the UTF-16 and UTF-8 converters both ways: the strict forms give an empty optional for a
 * lone kHigh or kLow, for kLow before kHigh, or for malformed UTF-8. The lossy forms put one
 * replacement in place of each bad unit and keep everything else.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/utf16.h"

namespace mv::platform::win32 {
namespace {

const wchar_t kHigh = static_cast<wchar_t>(0xD83D);
const wchar_t kLow = static_cast<wchar_t>(0xDE00);

TEST(WinUtf16, StrictRefusesWhatLossyReplaces) {
    struct Case {
        std::wstring wide;
        bool valid;
        std::string lossy;
    } cases[] = {
        {L"", true, ""},
        {L"--minimized", true, "--minimized"},
        {L"Jo\u00E3o", true, "Jo\xC3\xA3o"},
        {std::wstring{kHigh, kLow}, true, "\xF0\x9F\x98\x80"},
        // An argument with a broken surrogate must never turn into a plain "--minimized".
        {L"--minimized" + std::wstring{kHigh}, false, "--minimized\xEF\xBF\xBD"},
        {std::wstring{kLow, kHigh}, false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::wstring{kHigh} + L"a", false, "\xEF\xBF\xBD" "a"},
    };
    for (const Case& c : cases) {
        auto strict = to_utf8_strict(c.wide);
        EXPECT_EQ(strict.has_value(), c.valid) << c.lossy;
        if (c.valid) {
            EXPECT_EQ(*strict, c.lossy);
            // Only valid cases round-trip, since an unpaired surrogate has no UTF-8 form to come
            // back from.
            EXPECT_EQ(to_wide_strict(c.lossy), c.wide) << "round trip of " << c.lossy;
        }
        EXPECT_EQ(to_utf8(c.wide), c.lossy);
    }
}

TEST(WinUtf16, InvalidUtf8IsRefusedStrictlyAndReplacedOtherwise) {
    EXPECT_FALSE(to_wide_strict("a\xC3").has_value());
    EXPECT_FALSE(to_wide_strict("\xFF").has_value());
    // Only the bad byte is replaced; the a and b around it survive.
    EXPECT_EQ(to_wide("a\xFF" "b"), L"a\uFFFDb");
}

}  // namespace
}  // namespace mv::platform::win32
