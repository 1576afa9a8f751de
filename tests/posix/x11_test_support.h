#pragma once
// X11 for the Linux tests: an Xvfb server on a free display for the scope (DISPLAY points at it),
// and the test window program as a child standing in for a game's window.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/process.h"
#include "support/test_support.h"

struct _XDisplay;  // Xlib's Display; its header's macros (Status among them) stay out of the tests

namespace mv::test {

class ScopedXvfb {
public:
    ScopedXvfb(int width, int height);
    ~ScopedXvfb();
    ScopedXvfb(const ScopedXvfb&) = delete;
    ScopedXvfb& operator=(const ScopedXvfb&) = delete;
    // False when Xvfb is missing or would not start; the test then skips.
    bool ok() const { return server_.has_value(); }
    _XDisplay* display() const { return display_; }  // the test's own connection

private:
    std::optional<platform::Process> server_;
    std::optional<ScopedEnv> env_;
    _XDisplay* display_ = nullptr;
};

// One window of the test window program, started from `program` (a copy may carry a game's name).
struct TestWindow {
    platform::Process process;
    std::uint64_t id = 0;
};
std::optional<TestWindow> open_test_window(const std::string& program, int width, int height,
                                           const std::string& title, bool activate = false);

// Names a window in the root window's _NET_ACTIVE_WINDOW, as a window manager does.
void set_active_window(_XDisplay* d, std::uint64_t window);

}  // namespace mv::test
