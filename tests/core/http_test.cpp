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

TEST(HttpPieces, ByteRangesAreClampedToTheFileOrRefused) {
    struct Case {
        const char* header;
        std::uint64_t size;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> want;
    } cases[] = {
        {"bytes=0-", 5000, {{0, 4999}}},
        {"bytes=100-199", 5000, {{100, 199}}},
        {"bytes=4990-99999", 5000, {{4990, 4999}}},
        {"bytes=-10", 5000, {{4990, 4999}}},
        {"bytes=-99999", 5000, {{0, 4999}}},
        {"bytes=0-0,10-20", 5000, {{0, 0}}},
        {"bytes=5000-", 5000, std::nullopt},  // starts past the end
        {"bytes=200-100", 5000, std::nullopt},
        {"bytes=-0", 5000, std::nullopt},
        {"bytes=0-", 0, std::nullopt},  // an empty file has no range
        {"bytes=a-b", 5000, std::nullopt},
        {"bytes=1", 5000, std::nullopt},
        {"items=0-1", 5000, std::nullopt},
        {"bytes=-", 5000, std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = parse_byte_range(c.header, c.size);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.header;
        if (got) {
            EXPECT_EQ(got->first, c.want->first) << c.header;
            EXPECT_EQ(got->last, c.want->second) << c.header;
        }
    }
}

}  // namespace mv
