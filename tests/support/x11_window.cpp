// A small X11 window that tests start as a child process, standing in for a game's window:
//   mirevolt_test_window WIDTH HEIGHT TITLE [--activate | --keep-activating | --clock FPS | --still-clock FPS]
// Opens a window of WIDTH x HEIGHT at the screen's top-left corner, titled TITLE, with _NET_WM_PID set
// to its own process id; once it is mapped, prints the window's id in decimal, closes standard output
// and stays until it is ended. With --activate it then does what a window manager does for the window
// it brings to the front: adds it to the root window's _NET_CLIENT_LIST and names it in _NET_ACTIVE_WINDOW.
// With --keep-activating it then names itself and no window in turn, every few milliseconds, until it
// is ended: a program that follows the front window stays busy with it. With --clock it then repaints
// itself FPS times a second with fresh noise, as heavy to encode as a game's picture, and the wall clock
// at the moment of painting as a band of blocks across its top (painted_clock.h); it needs a window at
// least 320 pixels wide. With --still-clock the window stays black but for the clock: a still picture, which
// takes few bytes a second to encode.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "painted_clock.h"

namespace {

std::uint32_t realtime_ms() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(t.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000u);
}

// Repaints the window until the process is ended: fresh noise everywhere (black when `still`), then the
// clock band over it.
[[noreturn]] void paint_clock(Display* d, Window w, unsigned width, unsigned height, int fps, bool still) {
    using namespace mv::test;
    const int screen = DefaultScreen(d);
    GC gc = XCreateGC(d, w, 0, nullptr);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                                 width, height, 32, 0);
    std::uint32_t seed = 0x2545F491u;
    const auto period = std::chrono::microseconds(1'000'000 / (fps > 0 ? fps : 30));
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        if (!still) {
            for (std::uint32_t& p : pixels) {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                p = seed & 0x00FFFFFFu;
            }
        }
        const std::uint32_t ms = realtime_ms();
        for (int row = 0; row < kClockRows; ++row) {
            for (int bit = 0; bit < kClockBits; ++bit) {
                const std::uint32_t colour = clock_block_white(ms, row, bit) ? 0x00FFFFFFu : 0;
                for (int y = row * kClockBlock; y < (row + 1) * kClockBlock && y < static_cast<int>(height); ++y) {
                    for (int x = bit * kClockBlock; x < (bit + 1) * kClockBlock && x < static_cast<int>(width); ++x) {
                        pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] = colour;
                    }
                }
            }
        }
        XPutImage(d, w, gc, image, 0, 0, 0, 0, width, height);
        XSync(d, False);  // ends with the X server, or when the test ends the process
        next += period;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now;  // a late painter does not race to catch up
        std::this_thread::sleep_until(next);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT TITLE [--activate]\n", argv[0]);
        return 2;
    }
    const unsigned width = static_cast<unsigned>(std::atoi(argv[1]));
    const unsigned height = static_cast<unsigned>(std::atoi(argv[2]));
    const std::string title = argv[3];
    const bool keep_activating = argc > 4 && std::strcmp(argv[4], "--keep-activating") == 0;
    const bool still = argc > 5 && std::strcmp(argv[4], "--still-clock") == 0;
    const int clock_fps = argc > 5 && (still || std::strcmp(argv[4], "--clock") == 0) ? std::atoi(argv[5]) : 0;
    // "--activate" also after a clock's options: a game's window that paints the clock.
    const bool activate = keep_activating || (argc > 4 && std::strcmp(argv[4], "--activate") == 0) ||
                          (clock_fps > 0 && argc > 6 && std::strcmp(argv[6], "--activate") == 0);
    if (width == 0 || height == 0) return 2;

    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no X display\n");
        return 3;
    }
    const Window root = DefaultRootWindow(d);
    const Window w = XCreateSimpleWindow(d, root, 0, 0, width, height, 0, BlackPixel(d, DefaultScreen(d)),
                                         BlackPixel(d, DefaultScreen(d)));
    XStoreName(d, w, title.c_str());
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) break;
    }
    if (activate) {
        const unsigned long id = w;
        XChangeProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(&id), 1);
        XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&id), 1);
    }
    XSync(d, False);
    std::printf("%lu\n", static_cast<unsigned long>(w));
    std::fflush(stdout);
    std::fclose(stdout);
    if (clock_fps > 0) paint_clock(d, w, width, height, clock_fps, still);
    for (bool named = false; keep_activating; named = !named) {
        const unsigned long id = named ? w : None;
        XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&id), 1);
        XSync(d, False);  // ends with the X server, or when the test ends the process
        usleep(2000);
    }
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);  // ends with the X server, or when the test ends the process
    }
}
