/*
 * Converts UTF-8 text to lower case, or only its first character to upper case. Ill-formed bytes
 * are first replaced with U+FFFD. The text is then decoded one character at a time, and each
 * character is looked up by binary search in the lower or upper mapping table of
 * unicode_case_table.inc. A character found there is replaced by its up to three mapped
 * characters; one not found is written back as it was.
 */
#include "util/unicode_case.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "util/utf8.h"

namespace mv {

namespace {

struct CaseMapping {
    char32_t from;
    // Unused places hold 0 and are skipped when writing, so one character can become one, two or
    // three.
    std::array<char32_t, 3> to;
};

#include "util/unicode_case_table.inc"

// Decodes one character of valid UTF-8 at `i` and moves past it.
char32_t next_char(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Trusts the lead byte and reads len-1 more bytes unchecked, so callers must pass only text
    // that has been through to_valid_utf8.
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
    i += static_cast<std::size_t>(len);
    return c;
}

template <std::size_t N>
void append_mapped(std::string& out, char32_t c, const CaseMapping (&table)[N]) {
    // lower_bound needs each table sorted by from in ascending order; an unsorted table would miss
    // entries.
    const auto it = std::lower_bound(std::begin(table), std::end(table), c,
                                     [](const CaseMapping& m, char32_t v) { return m.from < v; });
    if (it == std::end(table) || it->from != c) {
        append_utf8(out, c);
        return;
    }
    for (char32_t to : it->to)
        if (to != 0) append_utf8(out, to);
}

}  // namespace

std::string to_lower_full(std::string_view utf8) {
    const std::string text = to_valid_utf8(utf8);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) append_mapped(out, next_char(text, i), kLowerMappings);
    return out;
}

std::string capitalize_first(std::string_view utf8) {
    const std::string text = to_valid_utf8(utf8);
    if (text.empty()) return text;
    std::size_t i = 0;
    std::string out;
    append_mapped(out, next_char(text, i), kUpperMappings);
    // The rest of the text is copied as bytes, without being decoded or mapped.
    out.append(text, i, std::string::npos);
    return out;
}

}  // namespace mv
