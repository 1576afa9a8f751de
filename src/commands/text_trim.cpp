/*
 * Trims Unicode white space from both ends of UTF-8 text by decoding one code point at each end,
 * returning a view into the same text.
 */
#include "commands/text_trim.h"

#include <cstdint>

namespace mv {

namespace {

bool is_unicode_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `i` and its length in bytes; invalid bytes count as one non-space.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
    // stray continuation or other byte gives 1.
    len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (len == 1 || i + len > s.size()) {
        len = 1;
        return b < 0x80 ? b : 0xFFFD;
    }
    // The mask keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    std::uint32_t c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return c;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t len = 0;
    while (!text.empty() && is_unicode_space(decode_at(text, 0, len))) text.remove_prefix(len);
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // Stops unless that sequence ends exactly at the text's end, so a truncated sequence is
        // never removed.
        if (!is_unicode_space(decode_at(text, start, len)) || start + len != text.size()) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace mv
