#include <gtest/gtest.h>

#include "util/utf8.h"

namespace mv {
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

// The offset names the byte that breaks the text: a stray byte itself, else the first byte after
// the valid start of a character, or the end of a text cut short.
TEST(Utf8, FirstInvalidByte) {
    const std::pair<std::string, std::optional<std::size_t>> cases[] = {
        {"plain \xC3\xA1", std::nullopt},
        {"ab\xFF", 2},
        {"a\xC3(", 2},
        {"a\xE2\x82", 3},
        {"\xED\xA0\x80", 1},   // a surrogate
        {"\xC0\xAF", 0},       // an overlong form never starts a character
    };
    for (const auto& [text, offset] : cases) EXPECT_EQ(first_invalid_utf8(text), offset) << testing::PrintToString(text);
}

}  // namespace
}  // namespace mv
