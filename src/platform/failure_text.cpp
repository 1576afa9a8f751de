// Provides: the user-facing text of a failure, its system cause named in Portuguese, on every system.
// Leaves out: which codes have a name (os_error_name, in each system's fs.cpp).
#include <charconv>

#include "platform/fs.h"

namespace mv::platform {

std::string failure_text(std::string_view what, std::string_view cause) {
    constexpr std::string_view kMark = "(os error ";
    const auto at = cause.rfind(kMark);
    if (at != std::string_view::npos && cause.ends_with(")")) {
        const std::string_view number = cause.substr(at + kMark.size(), cause.size() - 1 - at - kMark.size());
        int code = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), code);
        if (ec == std::errc() && end == number.data() + number.size()) {
            if (const auto name = os_error_name(code)) {
                return std::string(what) + ": " + *name + " " + std::string(cause.substr(at));
            }
        }
    }
    return std::string(what) + ": " + std::string(cause);
}

}  // namespace mv::platform
