#pragma once
// The foreground window and what game detection asks of a window: its process, its rectangle and the
// rectangle of the monitor it is on. A window crosses this layer as an integer handle, 0 for none.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace mv::platform {

// Screen coordinates: left and top inside, right and bottom just past the edge.
struct Rect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect&) const = default;
};

// The window in front now; 0 when there is none.
std::uint64_t foreground_window();
// The process that owns a window; 0 for no window or one that is gone.
std::uint32_t window_process_id(std::uint64_t window);
std::optional<Rect> window_rect(std::uint64_t window);
// The monitor the window is on, or the nearest one.
std::optional<Rect> monitor_rect_of(std::uint64_t window);

// Follows foreground changes on the calling thread. Windows of the program's own process are not
// reported. When the system offers no way to follow them, run idles until stop.
class ForegroundWatch {
public:
    ForegroundWatch();
    ~ForegroundWatch();
    ForegroundWatch(const ForegroundWatch&) = delete;
    ForegroundWatch& operator=(const ForegroundWatch&) = delete;

    // Calls on_change with the window in front once changes are followed (if any), then with every
    // window that comes to the front, until stop.
    void run(const std::function<void(std::uint64_t window)>& on_change);
    // Any thread; run returns soon after, or at once if it starts later.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace mv::platform
