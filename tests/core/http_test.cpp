#include "util/http.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mv {

TEST(HttpPieces, PathsOfFileRequestsAreDecoded) {
    struct Case {
        const char* query;
        const char* key;
        std::optional<std::string> want;
    } cases[] = {
        {"path=C%3A%5CClipes%5CJogo%5CPartida%201.mp4&token=ab", "path", "C:\\Clipes\\Jogo\\Partida 1.mp4"},
        {"token=ab&path=%2Ftmp%2Fa%2Bb.mp4", "path", "/tmp/a+b.mp4"},
        {"path=caf%C3%A9+1.mp4", "path", "café 1.mp4"},
        {"path=100%25", "path", "100%"},
        {"path=%zz%4", "path", "%zz%4"},  // broken escapes stay as written
        {"path", "path", ""},
        {"paths=x", "path", std::nullopt},
        {"", "path", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(query_param(c.query, c.key), c.want) << c.query;
}

// A valid range is clamped to the file or, past its end, unsatisfiable; anything else, several ranges
// included, is no range served and the whole file goes out.
TEST(HttpPieces, ByteRangesAreClampedRefusedOrIgnored) {
    using Kind = RangeRequest::Kind;
    struct Case {
        const char* header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first = 0, last = 0;
    } cases[] = {
        {"bytes=0-", 5000, Kind::part, 0, 4999},
        {"bytes=100-199", 5000, Kind::part, 100, 199},
        {"bytes=4990-99999", 5000, Kind::part, 4990, 4999},
        {"bytes=4990-99999999999999999999999", 5000, Kind::part, 4990, 4999},
        {"bytes=-10", 5000, Kind::part, 4990, 4999},
        {"bytes=-99999", 5000, Kind::part, 0, 4999},
        {"Bytes=1-2", 5000, Kind::part, 1, 2},
        {"bytes=0-9,", 5000, Kind::part, 0, 9},  // an empty element of the list is no second range
        {"bytes= , 20-29 ,", 5000, Kind::part, 20, 29},
        {"bytes=5000-", 5000, Kind::unsatisfiable},  // starts past the end
        {"bytes=99999999999999999999999-", 5000, Kind::unsatisfiable},
        {"bytes=-0", 5000, Kind::unsatisfiable},
        {"bytes=0-", 0, Kind::unsatisfiable},  // an empty file has no range
        {"bytes=200-100", 5000, Kind::whole},
        {"bytes=5-2", 5000, Kind::whole},
        {"bytes=a-b", 5000, Kind::whole},
        {"bytes=abc", 5000, Kind::whole},
        {"bytes=1", 5000, Kind::whole},
        {"bytes=-", 5000, Kind::whole},
        {"bytes=", 5000, Kind::whole},
        {"bytes=0-1,x", 5000, Kind::whole},
        // Several ranges would need a multipart answer: not served, whatever they ask.
        {"bytes=0-9,20-29", 5000, Kind::whole},
        {"bytes=0-0,10-20", 5000, Kind::whole},
        {"bytes=0-9,0-9", 5000, Kind::whole},
        {"bytes=6000-7000, 10-20", 5000, Kind::whole},
        {"bytes=6000-7000,8000-", 5000, Kind::whole},
        {"bytes=-5,0-", 0, Kind::whole},
        {"bytes=1-2-3", 5000, Kind::whole},
        {"bytes=+1-2", 5000, Kind::whole},
        {"items=0-1", 5000, Kind::whole},
        {"", 5000, Kind::whole},
    };
    for (const Case& c : cases) {
        const RangeRequest got = read_range_header(c.header, c.size);
        EXPECT_EQ(got.kind, c.kind) << c.header;
        if (got.kind == Kind::part && c.kind == Kind::part) {
            EXPECT_EQ(got.range.first, c.first) << c.header;
            EXPECT_EQ(got.range.last, c.last) << c.header;
        }
    }
}

}  // namespace mv
