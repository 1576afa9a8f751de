#pragma once
// Full Unicode case mapping of UTF-8 text (one character may map to several, as "ß" to "SS").
#include <string>
#include <string_view>

namespace mv {

std::string to_lower_full(std::string_view utf8);
// The first character upper-cased, the rest unchanged.
std::string capitalize_first(std::string_view utf8);

}  // namespace mv
