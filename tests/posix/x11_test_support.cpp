#include "posix/x11_test_support.h"

#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

// After the program's headers: Xlib defines Status as a macro.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace mv::test {

ScopedXvfb::ScopedXvfb(int width, int height) {
    const std::string xvfb = "/usr/bin/Xvfb";
    if (::access(xvfb.c_str(), X_OK) != 0) return;
    std::random_device rd;
    for (int attempt = 0; attempt < 10 && !server_; ++attempt) {
        const int number = 100 + static_cast<int>(rd() % 800);
        if (::access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0) continue;
        const std::string name = ":" + std::to_string(number);
        platform::ProcessOptions o;
        o.argv = {xvfb, name, "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                  "-nolisten", "tcp"};
        auto started = platform::start_process(o);
        if (!started) continue;
        platform::Process server = std::move(started.value());
        wait_until([&] {
            if (server.try_wait()) return true;
            display_ = XOpenDisplay(name.c_str());
            return display_ != nullptr;
        });
        if (!display_) {  // taken by another server meanwhile, or failed: try another number
            server.kill();
            server.wait_for(std::chrono::seconds(10));
            continue;
        }
        server_.emplace(std::move(server));
        env_.emplace("DISPLAY", name);
    }
}

ScopedXvfb::~ScopedXvfb() {
    if (display_) XCloseDisplay(display_);
    if (server_) {
        server_->kill();
        server_->wait_for(std::chrono::seconds(10));
    }
}

std::optional<TestWindow> open_test_window(const std::string& program, int width, int height,
                                           const std::string& title, bool activate) {
    platform::ProcessOptions o;
    o.argv = {program, std::to_string(width), std::to_string(height), title};
    if (activate) o.argv.push_back("--activate");
    o.stdout_pipe = true;
    auto started = platform::start_process(o);
    if (!started) return std::nullopt;
    TestWindow w{std::move(started.value()), 0};
    const std::string out = w.process.read_stdout_all();  // the program closes it once mapped
    w.id = std::strtoull(out.c_str(), nullptr, 10);
    if (w.id == 0) {
        w.process.kill();
        return std::nullopt;
    }
    return w;
}

void set_active_window(Display* d, std::uint64_t window) {
    const unsigned long id = static_cast<unsigned long>(window);
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
    XFlush(d);
}

}  // namespace mv::test
