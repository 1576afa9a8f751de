#pragma once
// Strict UTF-8 checks for bytes that come from outside: file contents, and on Linux the names,
// arguments and variables the system hands over as plain bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mv {

// Offset of the first byte that breaks strict UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF), or nothing for valid text.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes); }

// Appends one character (at most U+10FFFF, not a surrogate) in UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

// Valid text unchanged; each ill-formed sequence (its longest valid prefix) becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace mv
