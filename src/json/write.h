#pragma once
// Pieces of JSON text shared by every writer of the program (settings file, command results).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mv::json {

// A JSON string: \" and \\ escaped, \b \t \n \f \r for those controls, \u00XX (lower-case hex)
// for the other controls below 0x20; everything else, "/" and non-ASCII included, as it is.
void append_string(std::string& out, std::string_view text);
void append_u64(std::string& out, std::uint64_t value);
inline void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }
void append_optional_string(std::string& out, const std::optional<std::string>& text);
// A 32-bit float in its shortest round-trip digits: plain notation for decimal exponents -6..12
// ("1.0", "0.8", "0.000001"), otherwise "1e-7", "1.5e+13"; NaN and infinities as null.
void append_f32(std::string& out, float value);

}  // namespace mv::json
