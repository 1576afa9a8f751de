#pragma once
// How far the saves and the recording under way have got, as the program's end sees it: the files they
// write and the FFmpeg runs that write them. Work whose files still change, or whose runs still use the
// processor, is worth waiting for; work where neither has moved for long has stalled.
//
// Their FFmpeg runs are background work beside the game, at below-normal priority, until the program's
// end waits for them: then the person waits, and they run at normal priority.
#include <cstdint>
#include <string>

#include "platform/process.h"

namespace mv {

// While it lives, `path` is one of the files whose changes show that the work in flight moves on.
class WatchedFile {
public:
    explicit WatchedFile(std::string path);
    ~WatchedFile();
    WatchedFile(const WatchedFile&) = delete;
    WatchedFile& operator=(const WatchedFile&) = delete;

private:
    std::uint64_t id_ = 0;
};

// While it lives, the process `pid` is one of the FFmpeg runs of the work in flight, started at
// work_priority(): the processor time it uses shows that the work moves on even while its output stands
// still (a starved run spends a minute starting before it writes a byte). Raised to normal priority
// while the program's end waits.
class WatchedRun {
public:
    explicit WatchedRun(std::uint32_t pid);
    ~WatchedRun();
    WatchedRun(const WatchedRun&) = delete;
    WatchedRun& operator=(const WatchedRun&) = delete;

private:
    std::uint64_t id_ = 0;
};

// While it lives, the program's end waits for the work in flight: the watched runs are raised to normal
// priority, and the runs started meanwhile start at it.
class AwaitedWork {
public:
    AwaitedWork();
    ~AwaitedWork();
    AwaitedWork(const AwaitedWork&) = delete;
    AwaitedWork& operator=(const AwaitedWork&) = delete;
};

// The priority a save's or a recording's FFmpeg run starts at: below normal, or normal while the
// program's end waits for it.
platform::Priority work_priority();

// A value that changes whenever a watched file's size or last write changes, a watched run uses
// processor time, or a file or a run starts or stops being watched; the same value while the work
// stands still.
std::uint64_t work_progress();

}  // namespace mv
