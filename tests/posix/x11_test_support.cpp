/*
 * Starts a private Xvfb server on a random free display number and points DISPLAY at it for the
 * scope, and starts the test window program as a child that reports its window id. It decodes the
 * clock painted in each frame of a recorded file through FFmpeg, and names a window active through
 * the root window's property. NoiseWindow owns a State shared by its painter thread and flash
 * under one mutex; flash paints white at once and sets white_until, which the painter honours.
 */
#include "posix/x11_test_support.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "support/painted_clock.h"

// After the program's headers: Xlib defines Status as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace mv::test {

namespace {

// Whether the X server lock of a display number names the process `pid` ("%10d\n", as X servers write it).
bool holds_lock(int number, std::uint32_t pid) {
    // An empty read counts as no lock; strtoul skips the padding spaces of "%10d\n".
    const std::string text = read_text("/tmp/.X" + std::to_string(number) + "-lock");
    return !text.empty() && std::strtoul(text.c_str(), nullptr, 10) == pid;
}

}  // namespace

ScopedXvfb::ScopedXvfb(int width, int height) {
    const std::string xvfb = "/usr/bin/Xvfb";
    // Without the binary, server_ stays empty and ok() returns false.
    if (::access(xvfb.c_str(), X_OK) != 0) return;
    std::random_device rd;
    // At most ten display numbers are tried, and the loop ends as soon as server_ is set.
    for (int attempt = 0; attempt < 10 && !server_; ++attempt) {
        // Numbers run from 100 to 899; rd() % 800 == 0 gives ":100".
        const int number = 100 + static_cast<int>(rd() % 800);
        // A lock file means a server already holds that number, so no server is started on it.
        if (::access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0) continue;
        const std::string name = ":" + std::to_string(number);
        platform::ProcessOptions o;
        o.argv = {xvfb, name, "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                  "-nolisten", "tcp"};
        auto started = platform::start_process(o);
        if (!started) continue;
        platform::Process server = std::move(started.value());
        wait_until([&] {
            // A server that exited, for example because the number was taken, ends the wait with
            // display_ still null.
            if (server.try_wait()) return true;
            display_ = XOpenDisplay(name.c_str());
            return display_ != nullptr;
        });
        // The display may answer from another server that took the number at the same moment (another
        // test's): ours is the one whose process id its lock file holds.
        if (display_ && !holds_lock(number, server.pid())) {
            XCloseDisplay(display_);
            display_ = nullptr;
        }
        if (!display_) {  // taken by another server meanwhile, or failed: try another number
            server.kill();
            server.wait_for(std::chrono::seconds(10));
            continue;
        }
        // The server is kept only after its display answered and its lock names our process; this
        // also ends the loop.
        server_.emplace(std::move(server));
        env_.emplace("DISPLAY", name);
    }
}

ScopedXvfb::~ScopedXvfb() {
    // The connection is closed before the server is killed and reaped.
    if (display_) XCloseDisplay(display_);
    if (server_) {
        server_->kill();
        server_->wait_for(std::chrono::seconds(10));
    }
}

namespace {

std::optional<TestWindow> open_window_with(const std::string& program, int width, int height, const std::string& title,
                                           const std::vector<std::string>& options) {
    platform::ProcessOptions o;
    o.argv = {program, std::to_string(width), std::to_string(height), title};
    o.argv.insert(o.argv.end(), options.begin(), options.end());
    o.stdout_pipe = true;
    auto started = platform::start_process(o);
    if (!started) return std::nullopt;
    // The id stays 0 until the child reports it.
    TestWindow w{std::move(started.value()), 0};
    const std::string out = w.process.read_stdout_all();  // the program closes it once mapped
    // Output that is empty or not a number parses as 0, which counts as failure below.
    w.id = std::strtoull(out.c_str(), nullptr, 10);
    if (w.id == 0) {
        w.process.kill();
        return std::nullopt;
    }
    return w;
}

}  // namespace

std::optional<TestWindow> open_test_window(const std::string& program, int width, int height,
                                           const std::string& title, bool activate) {
    return open_window_with(program, width, height, title,
                            activate ? std::vector<std::string>{"--activate"} : std::vector<std::string>{});
}

std::optional<TestWindow> open_clock_window(const std::string& program, int width, int height, int fps, bool still,
                                            bool activate) {
    // The frame rate follows the mode flag as its own argument.
    std::vector<std::string> options{still ? "--still-clock" : "--clock", std::to_string(fps)};
    if (activate) options.push_back("--activate");
    return open_window_with(program, width, height, "Relógio", options);
}

std::int64_t realtime_ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<std::int64_t> painted_clocks(const std::string& file) {
    platform::ProcessOptions o;
    // FFmpeg crops the top-left clock band of the first video stream to gray, one byte per pixel,
    // and writes the raw frames to standard output.
    o.argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-i", file, "-map", "0:v:0", "-vf",
              "crop=" + std::to_string(kClockBandWidth) + ":" + std::to_string(kClockBandHeight) + ":0:0,format=gray",
              "-f", "rawvideo", "-"};
    o.stdout_pipe = true;
    std::vector<std::int64_t> out;
    auto run = platform::start_process(o);
    if (!run) return out;
    const std::string frames = run->read_stdout_all();
    (void)run->wait_for(std::chrono::minutes(2));
    // The painted value holds the low 32 bits of the milliseconds: the full time is the latest one
    // not after now that has them.
    const std::int64_t now = realtime_ms_now();
    constexpr std::size_t kFrame = static_cast<std::size_t>(kClockBandWidth) * kClockBandHeight;
    // A trailing partial frame is dropped.
    for (std::size_t at = 0; at + kFrame <= frames.size(); at += kFrame) {
        std::uint32_t rows[kClockRows] = {};
        for (int row = 0; row < kClockRows; ++row) {
            for (int bit = 0; bit < kClockBits; ++bit) {
                // The block's middle, away from the edges the encoder blurs.
                unsigned sum = 0;
                for (int y = row * kClockBlock + 5; y < (row + 1) * kClockBlock - 5; ++y) {
                    for (int x = bit * kClockBlock + 5; x < (bit + 1) * kClockBlock - 5; ++x) {
                        sum += static_cast<unsigned char>(frames[at + static_cast<std::size_t>(y) * kClockBandWidth +
                                                                 static_cast<std::size_t>(x)]);
                    }
                }
                // The first block of a row becomes its most significant bit; a block reads 1 when
                // sum / 100 is at least 128.
                rows[row] = (rows[row] << 1) | (sum / 100 >= 128 ? 1u : 0u);
            }
        }
        // Row 2 must be the 16-bit complement of row 1, for example 0x00FF then 0xFF00; a frame
        // that fails the check is skipped.
        if (rows[2] != (~rows[1] & 0xFFFFu)) continue;
        // Rows 0 and 1 hold the high and low 16 bits of the painted value.
        const std::uint32_t painted = (rows[0] << 16) | rows[1];
        // The unsigned subtraction wraps. For example, with now's low bits at 0x10 and a painted
        // value of 0xFFFFFFF0, behind is 0x20, so the result is now − 32 ms.
        const std::uint32_t behind = static_cast<std::uint32_t>(now) - painted;
        out.push_back(now - static_cast<std::int64_t>(behind));
    }
    return out;
}

void set_active_window(Display* d, std::uint64_t window) {
    // Xlib takes format-32 property data as an array of long, so the id is widened to unsigned
    // long.
    const unsigned long id = static_cast<unsigned long>(window);
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
    // This only sends the request; it does not wait for the server to apply it.
    XFlush(d);
}

struct NoiseWindow::State {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
    int width = 0, height = 0;
    std::chrono::microseconds period{20'000};
    std::mutex mu;  // one painter at a time on the connection
    // The painter paints white instead of noise while now is before this time.
    std::chrono::steady_clock::time_point white_until{};
    std::atomic<bool> stop{false};
    std::thread painter;
    // State of the xorshift generator that makes the noise.
    std::uint32_t seed = 0x2545F491u;

    void paint(bool white) {
        auto* pixels = reinterpret_cast<std::uint32_t*>(image->data);
        const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (white) {
            std::memset(pixels, 0xFF, count * 4);
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                // The top byte is cleared, leaving a 24-bit colour.
                pixels[i] = seed & 0x00FFFFFFu;
            }
        }
        XPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        // XSync returns once the server has processed the picture, which flash relies on for its
        // confirmed time.
        XSync(display, False);
    }
};

NoiseWindow::NoiseWindow(int width, int height, int fps) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.display = XOpenDisplay(nullptr);
    // Without a display, id_ stays 0, so ok() returns false and no thread starts.
    if (!s.display) return;
    s.width = width;
    s.height = height;
    // For example, 50 fps gives a period of 20000 µs.
    s.period = std::chrono::microseconds(1'000'000 / fps);
    const int screen = DefaultScreen(s.display);
    s.window = XCreateSimpleWindow(s.display, RootWindow(s.display, screen), 0, 0, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(s.display, s.window);
    s.gc = XCreateGC(s.display, s.window, 0, nullptr);
    // Four bytes per pixel match the image's 32-bit pad for its depth of 24.
    char* data = static_cast<char*>(std::malloc(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4));
    s.image = XCreateImage(s.display, DefaultVisual(s.display, screen), 24, ZPixmap, 0, data,
                           static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    XSync(s.display, False);
    id_ = s.window;
    // The thread holds a reference into the State owned by state_, which the destructor keeps
    // alive until it has joined the thread.
    s.painter = std::thread([&s] {
        auto next = std::chrono::steady_clock::now();
        while (!s.stop.load()) {
            {
                std::lock_guard lock(s.mu);
                s.paint(std::chrono::steady_clock::now() < s.white_until);
            }
            // Deadlines advance from the previous deadline, not from the paint's end, so the rate
            // does not drift.
            next += s.period;
            const auto now = std::chrono::steady_clock::now();
            if (next < now) next = now;  // a late painter does not race to catch up
            std::this_thread::sleep_until(next);
        }
    });
}

NoiseWindow::~NoiseWindow() {
    State& s = *state_;
    // The painter sees the flag at its next turn, after at most one period of sleep.
    s.stop = true;
    if (s.painter.joinable()) s.painter.join();
    if (s.image) XDestroyImage(s.image);  // frees the pixels too
    if (s.gc) XFreeGC(s.display, s.gc);
    if (s.display) XCloseDisplay(s.display);
}

std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point> NoiseWindow::flash(
    std::chrono::milliseconds length) {
    State& s = *state_;
    // Holding the lock keeps the painter from painting noise between the white frame and setting
    // white_until.
    std::lock_guard lock(s.mu);
    const auto sent = std::chrono::steady_clock::now();
    s.paint(true);
    const auto confirmed = std::chrono::steady_clock::now();
    // The white time counts from the server's confirmation, so the window stays white for at least
    // `length` after that instant.
    s.white_until = confirmed + length;
    return {sent, confirmed};
}

}  // namespace mv::test
