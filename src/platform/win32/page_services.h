#pragma once
// The services handed to the page host, for the web view that serves the page.
#include "platform/page_host.h"

namespace mv::platform::win32 {
page_host::Services page_services();
}  // namespace mv::platform::win32
