#include <gtest/gtest.h>

#include "platform/posix/utf8.h"

namespace mv::platform::posix {
namespace {

// Command-line arguments and names come as bytes; what is not UTF-8 must turn into text that can
// never pass for a real argument such as "--minimized".
TEST(Utf8, IllFormedBytesBecomeReplacementCharacters) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"--minimized", "--minimized"},
        {"Jogo \xC3\x81udio \xF0\x9F\x8E\xAE", "Jogo \xC3\x81udio \xF0\x9F\x8E\xAE"},
        {"--minimized\xFF", "--minimized" + R},
        {"\xFF--minimized", R + "--minimized"},
        {"a\xE2\x82", "a" + R},          // cut short: one replacement for the started character
        {"\xE2\x82" "b", R + "b"},
        {"\xC0\xAF", R + R},             // overlong: no valid prefix at all
        {"\xED\xA0\x80", R + R + R},     // surrogate half
        {"\xF4\x90\x80\x80", R + R + R + R},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.in), c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.in)));
    }
}

}  // namespace
}  // namespace mv::platform::posix
