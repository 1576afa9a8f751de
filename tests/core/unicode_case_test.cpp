#include <gtest/gtest.h>

#include "util/unicode_case.h"

namespace mv {
namespace {

TEST(UnicodeCase, FullMappings) {
    struct Case {
        std::string (*map)(std::string_view);
        const char* in;
        const char* out;
    };
    const auto lower = &to_lower_full;
    const auto cap = &capitalize_first;
    const Case cases[] = {
        {lower, "Discord.EXE", "discord.exe"},
        {lower, "\xC4\xB0stanbul.exe", "i\xCC\x87stanbul.exe"},  // İ -> i + combining dot above
        {lower, "STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"},          // ß stays
        {lower, "\xE1\xBA\x9E", "\xC3\x9F"},                     // capital sharp s -> ß
        {lower, "\xC3\x89LAN \xCE\xA3\xCE\x9F\xCE\xA6", "\xC3\xA9lan \xCF\x83\xCE\xBF\xCF\x86"},  // no final-sigma rule
        {lower, "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},         // Deseret, outside the BMP
        {lower, "jogo \xE6\x97\xA5\xE6\x9C\xAC", "jogo \xE6\x97\xA5\xE6\x9C\xAC"},
        {lower, "bad\xFFname", "bad\xEF\xBF\xBDname"},           // invalid bytes become U+FFFD
        {lower, "", ""},
        {cap, "obs64", "Obs64"},
        {cap, "\xC3\x9F" "aa", "SSaa"},                          // ß -> SS
        {cap, "\xEF\xAC\x83" "x", "FFIx"},                       // ﬃ -> three characters
        {cap, "\xC3\xA9lan eLAN", "\xC3\x89lan eLAN"},           // only the first character changes
        {cap, "\xC5\x89", "\xCA\xBCN"},                          // ŉ -> ʼN
        {cap, "1abc", "1abc"},
        {cap, "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.map(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mv
