/*
 * Parses parts of HTTP requests: percent-decoding, looking up one query parameter, and reading a
 * Range header into at most one byte range of a file of known size. read_range_header splits the
 * set on commas, passes each non-empty element to read_range_spec, and falls back to the whole
 * file for anything it does not accept: another unit, a malformed element, or more than one range.
 */
#include "util/http.h"

#include <algorithm>
#include <cstdint>

namespace mv {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist and be hex, else the '%' is copied as it is: "a%2Fb+c" gives "a/b
        // c", "%4" stays "%4", and "%2B" gives '+'.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The first pair whose decoded key matches wins; a pair with no '=' gives an empty value, so
// "a=1&b" with key "b" yields "".
std::optional<std::string> query_param(std::string_view query, std::string_view key) {
    for (;;) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (percent_decode(pair.substr(0, eq)) == key) {
            return percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

namespace {

// A run of digits as a number, a value past 64 bits held at the largest; nothing for any other text.
std::optional<std::uint64_t> range_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Saturates: when value × 10 + digit would pass UINT64_MAX the value becomes UINT64_MAX
        // and stays there.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// One "a-b", "a-" or "-n" of a byte range set: nothing when it is malformed, else the part of the
// file it selects (nothing selected when it lies past the end).
struct RangeSpec {
    bool valid = false;
    std::optional<ByteRange> selected;
};

RangeSpec read_range_spec(std::string_view spec, std::uint64_t size) {
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view from = spec.substr(0, dash), to = spec.substr(dash + 1);
    RangeSpec out;
    if (from.empty()) {
        const auto suffix = range_number(to);
        if (!suffix) return {};
        out.valid = true;
        // Suffix form: with size 1000, "-100" selects 900–999 and "-5000" the whole file; "-0" or
        // an empty file is valid but selects nothing.
        if (*suffix > 0 && size > 0) out.selected = ByteRange{size - std::min(*suffix, size), size - 1};
        return out;
    }
    const auto first = range_number(from);
    // An open end reads as the largest value, so "500-" with size 1000 selects 500–999; a start at
    // or past the end is valid but selects nothing.
    const auto last = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : range_number(to);
    if (!first || !last || *last < *first) return {};
    out.valid = true;
    if (*first < size) out.selected = ByteRange{*first, std::min(*last, size - 1)};
    return out;
}

}  // namespace

RangeRequest read_range_header(std::string_view header, std::uint64_t size) {
    RangeRequest whole;
    const auto eq = header.find('=');
    // The unit is matched case-insensitively after trimming blanks; any other unit gets the whole
    // file.
    if (eq == std::string_view::npos || !ascii_iequal(trim_blanks(header.substr(0, eq)), "bytes")) return whole;
    // The set is a list whose empty elements count for nothing ("bytes=0-9," is one range).
    std::string_view set = header.substr(eq + 1);
    std::optional<RangeSpec> only;
    while (true) {
        const auto comma = set.find(',');
        const std::string_view spec = trim_blanks(set.substr(0, comma));
        if (!spec.empty()) {
            // A second non-empty element means several ranges, which are answered with the whole
            // file.
            if (only) return whole;
            only = read_range_spec(spec, size);
            if (!only->valid) return whole;
        }
        if (comma == std::string_view::npos) break;
        set.remove_prefix(comma + 1);
    }
    // "bytes=" or "bytes=," hold no range and get the whole file.
    if (!only) return whole;
    // A valid range lying wholly past the end is unsatisfiable, e.g. "1000-1001" with size 1000.
    if (!only->selected) return RangeRequest{RangeRequest::Kind::unsatisfiable, {}};
    return RangeRequest{RangeRequest::Kind::part, *only->selected};
}

}  // namespace mv
