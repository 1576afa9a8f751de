#include "capture/segment_hold.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "capture/mpegts.h"

namespace mv {

namespace {

constexpr std::string_view kHeldMark = "-retido-";

struct Held {
    std::string ring_path;
    int holders = 0;
    std::uint64_t number = 0;  // the order in which segments were held
};

// Every held segment of the program's buffer folders, by its held path. Moves and removals take the
// lock alone; listings share it, so that saves and a recording list side by side.
struct Holds {
    std::shared_mutex mu;
    std::map<std::string, Held> by_path;
    std::uint64_t next_number = 1;
};

Holds& holds() {
    static auto* h = new Holds;
    return *h;
}

using HeldIt = std::map<std::string, Held>::iterator;

// The segment most recently taken out of the ring from `ring_path`.
HeldIt latest_held(Holds& h, const std::string& ring_path) {
    auto latest = h.by_path.end();
    for (auto it = h.by_path.begin(); it != h.by_path.end(); ++it) {
        if (it->second.ring_path == ring_path && (latest == h.by_path.end() || it->second.number > latest->second.number))
            latest = it;
    }
    return latest;
}

// Where a segment listed as `path` is now: moved out of the ring since, it is the latest taken from
// that name (a move and its registration happen under one lock, and a held segment goes only once its
// ring name is there again). Nothing while `path` is still there, or when it was never held.
std::optional<std::string> moved_since_listed(const std::string& path) {
    Holds& h = holds();
    std::shared_lock lock(h.mu);
    if (platform::exists(path)) return std::nullopt;
    const auto it = latest_held(h, path);
    if (it == h.by_path.end()) return std::nullopt;
    return it->first;
}

// A held segment is let go as soon as none holds it: back under its ring name while the ring has not
// written that name anew (its moment is still the buffer's), removed once it has (the moment has left
// the buffer). One whose file is gone (its folder removed with its session) is forgotten.
void sweep(Holds& h) {
    for (auto it = h.by_path.begin(); it != h.by_path.end();) {
        const bool gone = !platform::exists(it->first);
        bool released = false;
        if (!gone && it->second.holders <= 0) {
            const auto back = platform::rename_no_replace(it->first, it->second.ring_path);
            released = (back && *back) || platform::remove_file(it->first).ok();
        }
        it = gone || released ? h.by_path.erase(it) : std::next(it);
    }
}

}  // namespace

std::optional<std::string> ring_name_of_held(const std::string& path) {
    const std::string name = platform::path_file_name(path);
    const auto mark = name.find(kHeldMark);
    if (mark == std::string::npos || !name.ends_with(".ts")) return std::nullopt;
    return platform::path_join(platform::path_parent(path), name.substr(0, mark) + ".ts");
}

std::optional<std::vector<platform::FolderEntry>> list_ring_folder(const std::string& folder) {
    Holds& h = holds();
    std::shared_lock lock(h.mu);
    return platform::list_folder(folder);
}

std::vector<RingSegment> list_ring_segments(const std::string& folder, std::string_view prefix) {
    Holds& h = holds();
    std::shared_lock lock(h.mu);
    std::vector<RingSegment> out;
    for (SegmentFile& s : list_segments(folder, prefix)) {
        const auto start = segment_start_time(s.path);
        out.push_back({std::move(s.path), s.modified, start});
    }
    return out;
}

platform::ReadOutcome read_listed_segment(const std::string& path) {
    auto read = platform::read_file(path);
    if (read.kind != platform::ReadOutcome::Kind::not_found) return read;
    const auto moved = moved_since_listed(path);
    return moved ? platform::read_file(*moved) : read;
}

std::optional<double> listed_segment_start(const std::string& path) {
    if (const auto start = segment_start_time(path)) return start;
    const auto moved = moved_since_listed(path);
    return moved ? segment_start_time(*moved) : std::nullopt;
}

namespace {

// Where a segment listed as `listed` (written last at `modified`) is now: where it was; under its ring
// name again when it was a held one let go since (a move keeps its time, a new moment there has a
// later one); moved out of the ring by a save. Nothing when it is gone.
std::optional<std::string> now_at(const std::string& listed, std::uint64_t modified) {
    if (platform::exists(listed)) return listed;
    if (const auto ring = ring_name_of_held(listed)) {
        if (platform::modified_time(*ring) == modified) return *ring;
        return std::nullopt;
    }
    return moved_since_listed(listed);
}

}  // namespace

RingReading::RingReading(const std::string& folder, std::string_view prefix, bool with_newest) {
    if (const auto entries = list_ring_folder(folder)) {
        segments_ = finished_segments(*entries, folder, prefix, with_newest);
    }
}

platform::ReadOutcome RingReading::read_whole(const SegmentFile& segment) const {
    const auto at = now_at(segment.path, segment.modified);
    auto read = platform::read_file(at.value_or(segment.path));
    if (read.kind == platform::ReadOutcome::Kind::ok && read.bytes.size() % kTsPacket != 0) {
        read.bytes.resize(ts_whole_frames(read.bytes));
    }
    return read;
}

std::optional<double> RingReading::start_of(const SegmentFile& segment) const {
    const auto at = now_at(segment.path, segment.modified);
    return at ? segment_start_time(*at) : std::nullopt;
}

std::vector<std::string> RingReading::hold(const std::vector<SegmentFile>& segments) {
    std::vector<std::string> paths;
    for (const SegmentFile& s : segments) {
        if (const auto at = now_at(s.path, s.modified)) paths.push_back(*at);
    }
    return hold_.take(paths);
}

bool let_go_of_copied(const SegmentFile& segment) {
    if (ring_name_of_held(segment.path)) return false;
    Holds& h = holds();
    std::unique_lock lock(h.mu);
    // Not when the ring's FFmpeg has written it anew since: that is a later moment.
    return platform::modified_time(segment.path) == segment.modified && platform::remove_file(segment.path).ok();
}

std::vector<SegmentFile> finished_segments(const std::vector<platform::FolderEntry>& entries, const std::string& folder,
                                          std::string_view prefix, bool final) {
    auto segments = segments_of(entries, folder, prefix);
    // The capture is still writing the newest one, unless it has just opened a next, still empty, file.
    const bool next_opened = !segments.empty() && std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
        return !e.is_dir && e.size == 0 && e.name.starts_with(prefix) && e.name.ends_with(".ts") &&
               e.modified >= segments.back().modified;
    });
    if (!final && !segments.empty() && !next_opened) segments.pop_back();
    return segments;
}

std::vector<std::string> SegmentHold::take(const std::vector<std::string>& paths) {
    Holds& h = holds();
    std::unique_lock lock(h.mu);
    std::vector<std::string> out;
    const auto taken = [&](const std::string& path) { return std::find(out.begin(), out.end(), path) != out.end(); };
    for (const std::string& path : paths) {
        if (taken(path)) continue;
        if (auto known = h.by_path.find(path); known != h.by_path.end()) {
            ++known->second.holders;
            held_.push_back(path);
            out.push_back(path);
            continue;
        }
        if (const auto ring = ring_name_of_held(path)) {
            h.by_path[path] = Held{*ring, 1};
            held_.push_back(path);
            out.push_back(path);
            continue;
        }
        const std::string name = platform::path_file_name(path);
        const std::string stem = name.ends_with(".ts") ? name.substr(0, name.size() - 3) : name;
        std::optional<std::string> moved;
        for (int attempt = 0; attempt < 100 && !moved; ++attempt) {
            const std::string held = platform::path_join(
                platform::path_parent(path), stem + std::string(kHeldMark) + std::to_string(h.next_number++) + ".ts");
            const auto renamed = platform::rename_no_replace(path, held);
            if (!renamed) break;  // still open for writing (Windows), or gone
            if (*renamed) moved = held;
        }
        if (!moved) {
            // Another save, choosing from the same listing, took it out of the ring a moment ago.
            const auto latest = latest_held(h, path);
            if (latest == h.by_path.end() || platform::exists(path)) {
                out.push_back(path);
                continue;
            }
            if (taken(latest->first)) continue;
            ++latest->second.holders;
            held_.push_back(latest->first);
            out.push_back(latest->first);
            continue;
        }
        h.by_path[*moved] = Held{path, 1, h.next_number};
        held_.push_back(*moved);
        out.push_back(*moved);
    }
    return out;
}

SegmentHold::~SegmentHold() {
    Holds& h = holds();
    std::unique_lock lock(h.mu);
    for (const std::string& path : held_) {
        if (auto it = h.by_path.find(path); it != h.by_path.end()) --it->second.holders;
    }
    sweep(h);
}

void sweep_released_segments() {
    Holds& h = holds();
    std::unique_lock lock(h.mu);
    if (!h.by_path.empty()) sweep(h);
}

}  // namespace mv
