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

}  // namespace
}  // namespace mv::platform
