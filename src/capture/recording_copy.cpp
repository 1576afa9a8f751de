// A recording's growing copy: the ring's finished segments appended to video.ts and audio.ts in time
// order, whole frames only, sound gaps filled with silence, a full disk waited out.
#include <algorithm>
#include <cstdint>

#include "capture/clip_assembly.h"
#include "capture/manual_recording.h"
#include "capture/mpegts.h"
#include "capture/recording_store.h"
#include "capture/segment_hold.h"
#include "platform/disk.h"
#include "platform/folder.h"
#include "platform/fs.h"

namespace mv {

namespace {

constexpr const char* kNoRoomToWrite = "Erro ao gravar: disco cheio";

// Appends bytes of whole frames to a growing file; the error text of a failed write. A write the full
// disk cut short is taken back whole (the file as it was, `waits_for_room` set), to be written again
// once there is room: the disk may fill between a look at its room and the write.
Status append_whole(GrowingFile& target, std::string_view bytes) {
    if (platform::append_file(target.path, bytes)) {
        target.whole += bytes.size();
        return {};
    }
    const int code = platform::last_os_error();
    if (platform::is_disk_full_error(code) && platform::truncate_file(target.path, target.whole)) {
        target.waits_for_room = true;
        return make_error(kNoRoomToWrite);
    }
    // What reached the disk before the failure counts up to its last whole frame.
    const std::uint64_t size = platform::file_size(target.path).value_or(target.whole);
    if (size > target.whole) {
        const auto written = static_cast<std::size_t>(std::min<std::uint64_t>(size - target.whole, bytes.size()));
        target.whole += ts_whole_frames(bytes.substr(0, written));
    }
    return make_error("Erro ao gravar: " +
                      (platform::is_disk_full_error(code) ? std::string("disco cheio") : platform::os_error_text(code)));
}

// Whether the disk of a growing file takes `bytes` more (and the page they may begin) and still leaves
// the ring, when it is the ring's disk, room for its next `ring_segments` segments (taken as that size
// each): the copy never stops the capture for want of room.
bool room_for(const GrowingFile& file, std::uint64_t bytes, std::uint64_t ring_segments) {
    const auto space = platform::disk_space(platform::path_parent(file.path));
    return !space || space->available >= (1 + ring_segments) * bytes + 4096;
}

std::size_t audio_streams(const TsStreamEnds& ends) {
    return static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), [](const auto& e) { return e.second.audio; }));
}

// The key a segment is copied under: its ring name, also once a save holds it, and its time.
std::pair<std::string, std::uint64_t> copy_key(const SegmentFile& s) {
    return {ring_name_of_held(s.path).value_or(s.path), s.modified};
}

// How many of the newest finished segments stay the ring's alone: `ring_keeps`, unless the ring has
// come round to its first names with too few for that (its writer keeps a smaller ring than the
// settings make): the copy then leaves it only the names it will not write anew for a few segments.
std::size_t kept_for_the_ring(const std::string& buffer_dir, std::string_view prefix, std::size_t ring_keeps) {
    constexpr std::size_t kSpare = 5;  // the one being written and four to take the oldest before it comes back
    if (ring_keeps == 0) return 0;
    std::optional<std::size_t> newest, highest;
    for (const SegmentFile& s : list_segments(buffer_dir, prefix)) {
        if (ring_name_of_held(s.path)) continue;
        const std::string name = platform::path_file_name(s.path);
        std::size_t number = 0, i = prefix.size();
        for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) number = number * 10 + (name[i] - '0');
        if (i == prefix.size()) continue;
        newest = number;  // listed oldest first
        highest = std::max(highest.value_or(0), number);
    }
    if (!newest || *newest == *highest) return ring_keeps;  // not come round yet
    const std::size_t names = *highest + 1;
    return std::min(ring_keeps, names > kSpare ? names - kSpare : 0);
}

// Ended at most 2 s before the recording began: its first segment.
bool belongs_to(const SegmentFile& s, std::uint64_t start) {
    return s.modified + 2 * platform::kTicksPerSecond >= start;
}

}  // namespace

Status append_recording_segments(GrowingFile& video, GrowingFile& audio, const std::string& buffer_dir,
                                 std::uint64_t start, AppendedSegments& appended, bool final,
                                 const SilenceMaker& silence, std::size_t ring_keeps) {
    video.waits_for_room = audio.waits_for_room = false;
    // While the recording runs, each segment taken leaves the ring a moment later: two segments' room
    // spare. At its end the ring keeps all it has, and writes on while the recording is finished: room
    // for six more (what the copy cannot take then is read from the ring).
    const std::uint64_t ring_segments =
        platform::same_volume(platform::path_parent(video.path), buffer_dir) ? (ring_keeps > 0 ? 2 : 6) : 0;
    bool took = false;
    // One kind's segments, those that begin before `until` when given, at most `count` of them.
    const auto copy_kind = [&](const char* prefix, GrowingFile* target, std::optional<double> until,
                               std::size_t count) -> Status {
        const RingReading ring(buffer_dir, prefix, final);
        std::vector<SegmentFile> segments = ring.segments();
        // The sound begins with the segment under the video's first frame, found by the timestamps: the
        // video's FFmpeg may write seconds behind the sound's on a busy machine, so no sound is taken
        // before the video has begun.
        if (target == &audio && video.whole == 0) return {};
        // The newest ones stay the ring's alone while a save may still choose them.
        const std::size_t kept = kept_for_the_ring(buffer_dir, prefix, ring_keeps);
        segments.resize(segments.size() > kept ? segments.size() - kept : 0);
        std::optional<std::size_t> under_first_frame;
        if (target == &audio && audio.whole == 0 && video.whole > 0) {
            if (const auto v = segment_start_time(video.path)) {
                for (std::size_t i = 0; i < segments.size(); ++i) {
                    const auto a = ring.start_of(segments[i]);
                    if (a && *a <= *v) under_first_frame = i;
                }
            }
        }
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const SegmentFile& s = segments[i];
            if (under_first_frame ? i < *under_first_frame : !belongs_to(s, start)) continue;
            if (const auto begins = until ? ring.start_of(s) : std::nullopt; begins && *begins >= *until) break;
            // A segment copied already is not read again.
            const auto key = copy_key(s);
            if (!appended.insert(key).second) continue;
            auto read = ring.read_whole(s);
            if (read.kind == platform::ReadOutcome::Kind::not_found) return make_error(platform::os_error_text(2));
            if (read.kind != platform::ReadOutcome::Kind::ok) return make_error(read.error);
            const std::string_view bytes = read.bytes;
            // A segment written in part could not be continued: without room for it, none of it is written.
            const auto no_room = [&] {
                appended.erase(key);
                target->waits_for_room = true;
                return make_error(kNoRoomToWrite);
            };
            // A write taken back for want of room leaves the file as it was, and what it has taken too.
            const auto append = [&](std::string_view data, const TsStreamEnds& before) -> Status {
                Status r = append_whole(*target, data);
                if (!r && target->waits_for_room) {
                    target->ends = before;
                    appended.erase(key);
                }
                return r;
            };
            if (!room_for(*target, bytes.size(), ring_segments)) return no_room();
            // Sound missing before this segment (a segment lost, an FFmpeg restarted) becomes silence of
            // its length, so that what follows keeps its place also for a reader that counts samples.
            if (target == &audio && silence) {
                if (const auto gap = ts_sound_gap(audio.ends, bytes)) {
                    const auto frames = static_cast<std::size_t>((gap->second - gap->first) / kAacFrame + 1e-6);
                    if (const auto made = silence(gap->first, frames, audio_streams(audio.ends))) {
                        if (!room_for(audio, made->size() + bytes.size(), ring_segments)) return no_room();
                        const TsStreamEnds before = audio.ends;
                        const std::string filler = ts_continuing(*made, audio.ends);
                        if (ts_start_time(filler)) {
                            if (Status r = append(filler, before); !r) return r;
                            audio.filled_seconds += gap->second - gap->first;
                            audio.filled.push_back(*gap);
                        }
                    }
                }
            }
            // A segment, or the part of one, taken already (seen again under a newer time) is not repeated.
            const TsStreamEnds before = target->ends;
            const std::string continuing = ts_continuing(bytes, target->ends);
            if (ts_start_time(continuing)) {
                if (Status r = append(continuing, before); !r) return r;
            }
            // Its moment is the copy's now: on the buffer's disk it is not kept twice.
            if (kept > 0) (void)let_go_of_copied(s);
            took = true;
            if (--count == 0) break;
        }
        return {};
    };
    // A segment of picture, then the sound as far as the picture has got, and so on: the copy stays in
    // step wherever it stops (a disk that fills, a pass that ends).
    for (;;) {
        took = false;
        const Status picture = copy_kind("seg", &video, std::nullopt, 1);
        if (!picture && !video.waits_for_room) return picture;
        const bool more = picture && took;
        const auto reached = segment_reached_time(video.path);
        const Status sound = copy_kind("aud", &audio, more || !picture ? reached : std::nullopt, SIZE_MAX);
        if (!picture) return picture;
        if (!sound || !more) return sound;
    }
}

void hold_rest_of_ring(RingReading& ring, GrowingFile& file, std::uint64_t start, const AppendedSegments& appended) {
    std::vector<SegmentFile> rest;
    for (const SegmentFile& s : ring.segments()) {
        if (belongs_to(s, start) && !appended.contains(copy_key(s))) rest.push_back(s);
    }
    file.tail = ring.hold(rest);
}

std::vector<std::string> copy_parts(const GrowingFile& file) {
    std::vector<std::string> parts;
    if (file.whole > 0) parts.push_back(file.path);
    parts.insert(parts.end(), file.tail.begin(), file.tail.end());
    return parts;
}

bool copy_holds_frames(const GrowingFile& file) {
    return (file.whole > 0 && platform::exists(file.path)) || !file.tail.empty();
}

std::optional<double> copy_start_time(const GrowingFile& file) {
    const auto parts = copy_parts(file);
    return parts.empty() ? std::nullopt : segment_start_time(parts.front());
}

std::uint64_t copy_bytes(const GrowingFile& file) {
    std::uint64_t bytes = file.whole;
    for (const std::string& path : file.tail) bytes += platform::file_size(path).value_or(0);
    return bytes;
}

std::string growing_input(const GrowingFile& file) {
    const auto size = platform::file_size(file.path);
    const std::string own = size && *size > file.whole ? file_part_input(file.path, file.whole) : file.path;
    if (file.tail.empty()) return own;
    std::vector<std::string> inputs;
    if (file.whole > 0) inputs.push_back(own);
    for (const std::string& path : file.tail) inputs.push_back(segment_input(path));
    return concat_input(inputs);
}

GrowingFile whole_frames_of(const std::string& path) {
    GrowingFile file{path};
    const auto size = platform::file_size(path);
    if (!size || *size == 0) return file;
    constexpr std::uint64_t kTail = 2 * 1024 * 1024;
    const std::uint64_t from = *size > kTail ? (*size - kTail) / kTsPacket * kTsPacket : 0;
    const auto tail = platform::read_file_part(path, from, static_cast<std::size_t>(*size - from));
    if (tail.kind != platform::ReadOutcome::Kind::ok) return file;
    const std::size_t whole = ts_whole_frames(tail.bytes);
    file.whole = whole > 0 ? from + whole : *size / kTsPacket * kTsPacket;
    return file;
}

}  // namespace mv
