#include "capture/work_progress.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace mv {

namespace {

struct Watched {
    std::mutex mutex;
    std::map<std::uint64_t, std::string> files;
    std::uint64_t last_id = 0;
    std::uint64_t changes = 0;  // files started or stopped being watched
};

Watched& watched() {
    static Watched& w = *new Watched;  // saves may still finish while the process ends
    return w;
}

std::uint64_t mix(std::uint64_t seed, std::uint64_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace

WatchedFile::WatchedFile(std::string path) {
    Watched& w = watched();
    std::lock_guard lock(w.mutex);
    id_ = ++w.last_id;
    w.files.emplace(id_, std::move(path));
    ++w.changes;
}

WatchedFile::~WatchedFile() {
    Watched& w = watched();
    std::lock_guard lock(w.mutex);
    w.files.erase(id_);
    ++w.changes;
}

std::uint64_t work_progress() {
    std::vector<std::string> files;
    std::uint64_t value = 0;
    {
        Watched& w = watched();
        std::lock_guard lock(w.mutex);
        value = w.changes;
        for (const auto& [id, path] : w.files) files.push_back(path);
    }
    // Read outside the lock: a file on a slow disk must not hold back the writers' registrations.
    for (const std::string& path : files) {
        const auto info = platform::file_info(path);
        value = mix(value, info ? info->bytes : ~0ULL);
        value = mix(value, info ? static_cast<std::uint64_t>(info->modified_100ns) : 0);
    }
    return value;
}

}  // namespace mv
