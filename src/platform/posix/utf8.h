#pragma once
// UTF-8 checks for the Linux backend, where names, arguments and variables are plain bytes.
// Internal to src/platform/posix/; the modules only ever see text that already passed here.
#include <string>
#include <string_view>

namespace mv::platform::posix {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Valid text unchanged; each ill-formed sequence (its longest valid prefix) becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace mv::platform::posix
