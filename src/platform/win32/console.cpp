// Provides: nothing; the Windows program is a GUI program without a console.
// Leaves out: attaching to the parent's console.
#include "platform/console.h"

namespace mv::platform {

void console_line(std::string_view) {}

}  // namespace mv::platform
