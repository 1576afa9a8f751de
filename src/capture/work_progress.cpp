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
    std::map<std::uint64_t, std::uint32_t> runs;  // process ids
    std::uint64_t last_id = 0;
    std::uint64_t changes = 0;  // files or runs started or stopped being watched
    int awaited = 0;            // the program's end is waiting
};

Watched& watched() {
    static Watched& w = *new Watched;  // saves may still finish while the process ends
    return w;
}

std::uint64_t mix(std::uint64_t seed, std::uint64_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// A run that cannot be raised (Linux without the right to) goes on as it is, only slower.
void raise_run(std::uint32_t pid) { (void)platform::set_process_priority(pid, platform::Priority::normal); }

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

WatchedRun::WatchedRun(std::uint32_t pid) {
    Watched& w = watched();
    std::lock_guard lock(w.mutex);
    id_ = ++w.last_id;
    w.runs.emplace(id_, pid);
    ++w.changes;
    // Started at below-normal priority just before the end began to wait.
    if (w.awaited > 0) raise_run(pid);
}

WatchedRun::~WatchedRun() {
    Watched& w = watched();
    std::lock_guard lock(w.mutex);
    w.runs.erase(id_);
    ++w.changes;
}

AwaitedWork::AwaitedWork() {
    Watched& w = watched();
    std::lock_guard lock(w.mutex);
    ++w.awaited;
    for (const auto& [id, pid] : w.runs) raise_run(pid);
}

AwaitedWork::~AwaitedWork() {
    Watched& w = watched();
    std::lock_guard lock(w.mutex);
    --w.awaited;
}

platform::Priority work_priority() {
    Watched& w = watched();
    std::lock_guard lock(w.mutex);
    return w.awaited > 0 ? platform::Priority::normal : platform::Priority::below_normal;
}

std::uint64_t work_progress() {
    std::vector<std::string> files;
    std::vector<std::uint32_t> runs;
    std::uint64_t value = 0;
    {
        Watched& w = watched();
        std::lock_guard lock(w.mutex);
        value = w.changes;
        for (const auto& [id, path] : w.files) files.push_back(path);
        for (const auto& [id, pid] : w.runs) runs.push_back(pid);
    }
    // Read outside the lock: a file on a slow disk must not hold back the writers' registrations.
    for (const std::string& path : files) {
        const auto info = platform::file_info(path);
        value = mix(value, info ? info->bytes : ~0ULL);
        value = mix(value, info ? static_cast<std::uint64_t>(info->modified_100ns) : 0);
    }
    for (const std::uint32_t pid : runs) {
        const auto used = platform::process_cpu_time(pid);
        value = mix(value, used ? static_cast<std::uint64_t>(used->count()) : ~0ULL);
    }
    return value;
}

}  // namespace mv
