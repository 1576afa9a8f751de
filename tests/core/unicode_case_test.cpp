#include <gtest/gtest.h>

#include "util/unicode_case.h"

namespace mv {
namespace {

TEST(UnicodeCase, LowerCaseUsesTheFullMapping) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Discord.EXE", "discord.exe"},
        {"\xC4\xB0stanbul.exe", "i\xCC\x87stanbul.exe"},          // İ -> i + combining dot above
        {"STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"},                  // ß stays
        {"\xE1\xBA\x9E", "\xC3\x9F"},                             // capital sharp s -> ß
        {"\xC3\x89LAN \xCE\xA3\xCE\x9F\xCE\xA6", "\xC3\xA9lan \xCF\x83\xCE\xBF\xCF\x86"},  // no final-sigma rule
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                 // Deseret, outside the BMP
        {"jogo \xE6\x97\xA5\xE6\x9C\xAC", "jogo \xE6\x97\xA5\xE6\x9C\xAC"},
        {"bad\xFFname", "bad\xEF\xBF\xBDname"},                   // invalid bytes become U+FFFD
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(UnicodeCase, CapitalizeFirstMayGrowAndLeavesTheRest) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"obs64", "Obs64"},
        {"\xC3\x9F" "aa", "SSaa"},                 // ß -> SS
        {"\xEF\xAC\x83" "x", "FFIx"},              // ﬃ -> three characters
        {"\xC3\xA9lan eLAN", "\xC3\x89lan eLAN"},  // only the first character changes
        {"\xC5\x89", "\xCA\xBCN"},                 // ŉ -> ʼN
        {"1abc", "1abc"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(capitalize_first(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mv
