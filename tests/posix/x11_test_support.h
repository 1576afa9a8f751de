#pragma once
// X11 for the Linux tests: an Xvfb server on a free display for the scope (DISPLAY points at it),
// and the test window program as a child standing in for a game's window.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    std::uint32_t pid() const { return server_ ? server_->pid() : 0; }  // to starve the server for a while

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

// The test window program repainting itself `fps` times a second with fresh noise and the wall clock
// as a band of blocks (support/painted_clock.h); `width` at least 320.
// With `still` the window stays black but for the clock; with `activate` it is named the active window.
std::optional<TestWindow> open_clock_window(const std::string& program, int width, int height, int fps,
                                            bool still = false, bool activate = false);
// The wall clock now as the clock window paints it: Unix time in milliseconds (CLOCK_REALTIME).
std::int64_t realtime_ms_now();
// The wall clock painted in each frame of a file's picture, in Unix milliseconds, in the file's order;
// a frame whose band does not read back consistently is left out. Decoded by Debian's FFmpeg.
std::vector<std::int64_t> painted_clocks(const std::string& file);

// A window of the test's own, repainted with fresh noise at `fps` frames a second from a thread of its
// own, as heavy to encode as a game's picture; `flash` paints it white for a while.
class NoiseWindow {
public:
    NoiseWindow(int width, int height, int fps);
    ~NoiseWindow();
    NoiseWindow(const NoiseWindow&) = delete;
    NoiseWindow& operator=(const NoiseWindow&) = delete;
    bool ok() const { return id_ != 0; }
    std::uint64_t id() const { return id_; }
    // Paints the window white for `length`. The server turns it white at some instant between the two
    // returned: when the picture was sent and when the server confirmed it.
    std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point> flash(
        std::chrono::milliseconds length);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::uint64_t id_ = 0;
};

// Names a window in the root window's _NET_ACTIVE_WINDOW, as a window manager does.
void set_active_window(_XDisplay* d, std::uint64_t window);

}  // namespace mv::test
