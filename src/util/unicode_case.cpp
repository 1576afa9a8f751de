#include "util/unicode_case.h"

namespace mv {

// Placeholder: ASCII only, until the generated case table lands.
std::string to_lower_full(std::string_view utf8) {
    std::string out(utf8);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string capitalize_first(std::string_view utf8) {
    std::string out(utf8);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

}  // namespace mv
