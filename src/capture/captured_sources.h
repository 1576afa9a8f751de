#pragma once
// The applications heard on each audio stem, with when they were last heard: written by the thread
// "capture-audio", emptied when a replay-buffer session starts, read for the clips' track titles.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "capture/audio_capture.h"

namespace mv {

struct CapturedSource {
    std::string name;             // the application's display name
    Stem stem = Stem::Game;
    std::uint64_t last_heard = 0;  // FILETIME: 100-ns units since 1601-01-01 UTC
};

// In insertion order, at most one entry per (stem, name); entries are only removed by clear().
struct CapturedSources {
    std::mutex lock;
    std::vector<CapturedSource> list;

    // For each name: refreshes the entry of that stem and name (exact text), or appends it.
    void note_heard(Stem stem, const std::vector<std::string>& names, std::uint64_t when);
    // The names of a stem heard at or after `since`, in insertion order.
    std::vector<std::string> names_heard_since(Stem stem, std::uint64_t since);
    void clear();
};

inline CapturedSources CAPTURED_SOURCES;

}  // namespace mv
