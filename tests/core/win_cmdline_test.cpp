#include <gtest/gtest.h>

#include "platform/process.h"

namespace mv::platform {
namespace {

// The C runtime splits these lines back into exactly the original arguments.
TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::vector<std::string> argv;
        const char* line;
    } cases[] = {
        {{"ffmpeg.exe", "-y", "-i", "seg.ts"}, "ffmpeg.exe -y -i seg.ts"},
        {{"C:\\Program Files\\Mirevolt\\ffmpeg.exe", "-hide_banner"},
         "\"C:\\Program Files\\Mirevolt\\ffmpeg.exe\" -hide_banner"},
        {{"a.exe", ""}, "a.exe \"\""},
        {{"a.exe", "tab\there", "line\nbreak", "v\vtab"}, "a.exe \"tab\there\" \"line\nbreak\" \"v\vtab\""},
        {{"a.exe", "say \"hi\""}, "a.exe \"say \\\"hi\\\"\""},
        {{"a.exe", "\"", "x\"y"}, "a.exe \"\\\"\" \"x\\\"y\""},
        {{"a.exe", "C:\\clips\\"}, "a.exe C:\\clips\\"},  // no space: left alone, backslash and all
        {{"a.exe", "C:\\my clips\\"}, "a.exe \"C:\\my clips\\\\\""},
        {{"a.exe", "C:\\my clips\\\\"}, "a.exe \"C:\\my clips\\\\\\\\\""},
        {{"a.exe", "a\\\\b c"}, "a.exe \"a\\\\b c\""},  // not before a quote: unchanged
        {{"a.exe", "a\\\"b"}, "a.exe \"a\\\\\\\"b\""},   // one backslash before a quote: 2n+1
        {{"a.exe", "Jogo \xC3\x81udio", "\xE6\xB8\xB8\xE6\x88\x8F"},
         "a.exe \"Jogo \xC3\x81udio\" \xE6\xB8\xB8\xE6\x88\x8F"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build_windows_command_line(c.argv), c.line) << testing::PrintToString(c.argv);
    }
}

// Quoted even when the C runtime would not need it, and still split back by it into the same argument:
// a trailing backslash must not take the closing quote.
TEST(WindowsCommandLine, QuotesAlwaysWhenAsked) {
    struct Case {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"D:\\Clips,2024", "\"D:\\Clips,2024\""},
        {"C:\\", "\"C:\\\\\""},
        {"\\\\nas\\Clipes\\", "\"\\\\nas\\Clipes\\\\\""},
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quote_windows_arg(c.arg, true), c.quoted) << c.arg;
        EXPECT_EQ(quote_windows_arg(c.arg), build_windows_command_line({c.arg})) << c.arg << ": unchanged when not asked";
    }
}

}  // namespace
}  // namespace mv::platform
