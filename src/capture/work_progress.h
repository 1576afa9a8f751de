#pragma once
// How far the saves and the recording under way have got, as the program's end sees it: the files they
// write, watched while they write them. Work whose files still change is worth waiting for; work whose
// files have stood still for long has stalled.
#include <cstdint>
#include <string>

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

// A value that changes whenever a watched file's size or last write changes, or a file starts or stops
// being watched; the same value while the work stands still.
std::uint64_t work_progress();

}  // namespace mv
