#pragma once
// Unicode white space removed from both ends of UTF-8 text (the page's typed folders and names).
#include <string_view>

namespace mv {

std::string_view trim_unicode_space(std::string_view text);

}  // namespace mv
