#pragma once
// A save's hold on the ring segments it reads. The capture's FFmpeg writes the ring's names in turn,
// truncating each file it reopens, and a slow assembly would read a later moment under the names it
// chose. A held segment is moved to a name of its own in the same folder ("seg007-retido-N.ts"): the
// ring then writes a new file under the old name, and the held one is still listed among the others
// for a second save or a recording's copy. Once no save holds it, it is removed as soon as the ring
// has written its old name anew (its moment has then left the buffer).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/clip_assembly.h"
#include "platform/folder.h"
#include "platform/fs.h"

namespace mv {

class SegmentHold {
public:
    SegmentHold() = default;
    ~SegmentHold();
    SegmentHold(const SegmentHold&) = delete;
    SegmentHold& operator=(const SegmentHold&) = delete;

    // The paths to read `paths` from, each one held once: moved out of the ring, or already held by
    // another save. A segment that cannot be moved (its writer keeps it open, on Windows) stays where it is and
    // is read at the ring's mercy: the caller checks afterwards what it read.
    std::vector<std::string> take(const std::vector<std::string>& paths);

private:
    std::vector<std::string> held_;
};

// Whatever reads the ring lists it while no save moves a segment out of it and no released one is
// removed: a listing that crossed a move could show a segment under both of its names, or under
// neither. A segment listed may still be moved before it is read: it is read through
// read_listed_segment or listed_segment_start, which find it under the name it has then.

// The folder's entries, as platform::list_folder gives them.
std::optional<std::vector<platform::FolderEntry>> list_ring_folder(const std::string& folder);

// A segment of a ring as one listing found it, with where it begins, read in the same step (nothing
// while it holds no frame yet).
struct RingSegment {
    std::string path;
    std::uint64_t modified = 0;
    std::optional<double> start;
};
// The segments list_segments gives, each with its start.
std::vector<RingSegment> list_ring_segments(const std::string& folder, std::string_view prefix);

// A segment listed from the ring, read whole or its start, under the name it has when it is read: a
// save may have moved it out of the ring since the listing (a segment moves once, with its bytes).
platform::ReadOutcome read_listed_segment(const std::string& path);
std::optional<double> listed_segment_start(const std::string& path);

// Lets go of the held segments that no save holds any more (see sweep in the source). Cheap when
// nothing is held; the capture calls it as it watches its runs.
void sweep_released_segments();

// The "{prefix}" segments of one listing of the buffer folder that the capture has finished, oldest
// first: all but the newest, which it is still writing unless it has opened a next, still empty, file
// since; the newest too when `final`. One listing for both: from two, a segment seen still being
// written could pass for finished once its successor appears.
std::vector<SegmentFile> finished_segments(const std::vector<platform::FolderEntry>& entries, const std::string& folder,
                                          std::string_view prefix, bool final);

// The ring's segments of one kind as whatever reads them (a save, a recording's copy, a recovery) reads
// them: listed once, in time order, each read whole under the name it has when it is read (a save may
// have moved it out of the ring since, or given it back), and those held kept out of the ring's reach
// until the reading ends.
class RingReading {
public:
    // The segments the capture has finished, oldest first; the newest too when `with_newest`.
    RingReading(const std::string& folder, std::string_view prefix, bool with_newest);
    const std::vector<SegmentFile>& segments() const { return segments_; }
    // A listed segment's bytes up to its last whole packet.
    platform::ReadOutcome read_whole(const SegmentFile& segment) const;
    std::optional<double> start_of(const SegmentFile& segment) const;
    // Holds listed segments out of the ring's reach until the reading ends; the paths to read them
    // from, in the same order (one gone meanwhile is left out).
    std::vector<std::string> hold(const std::vector<SegmentFile>& segments);

private:
    std::vector<SegmentFile> segments_;
    SegmentHold hold_;
};

// Removes a ring segment whose moment a recording's copy holds now and that no save can choose any
// more, unless a save holds it or the ring has written its name anew; true when it went.
bool let_go_of_copied(const SegmentFile& segment);

// The ring name a held segment was taken from; nothing for a name that is not a held one.
std::optional<std::string> ring_name_of_held(const std::string& path);

}  // namespace mv
