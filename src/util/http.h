#pragma once
// Pieces of HTTP requests that the page's file requests use: percent-decoding, query parameters
// and byte ranges (video seeking).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mv {

// "%xx" escapes decoded and "+" read as a space; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The decoded value of `key` in a query text "a=1&b=2" (without the "?"); nothing when absent.
std::optional<std::string> query_param(std::string_view query, std::string_view key);

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

// The first range of a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") within a file of `size`
// bytes, the end clamped to the file; nothing when it is malformed or not satisfiable.
std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size);

}  // namespace mv
