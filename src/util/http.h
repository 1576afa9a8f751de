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

// What a Range header asks of a file of `size` bytes. A header that is no valid byte range
// ("items=0-1", "bytes=abc", "bytes=5-2") is ignored and the whole file answered; a valid one that
// selects nothing of the file ("bytes=5000-" of 5000 bytes, "bytes=-0") is unsatisfiable; one range
// in the file is answered with its end clamped to the file. Several ranges ("bytes=0-9,20-29") would
// need a multipart answer, which the page never asks for: the header is ignored as HTTP allows.
struct RangeRequest {
    enum class Kind { whole, part, unsatisfiable } kind = Kind::whole;
    ByteRange range;  // part
};
RangeRequest read_range_header(std::string_view header, std::uint64_t size);

}  // namespace mv
