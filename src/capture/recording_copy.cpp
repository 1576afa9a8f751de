// A recording's growing copy: the ring's finished segments appended to video.ts and audio.ts in time
// order, whole frames only, sound gaps filled with silence, a full disk waited out.
#include <algorithm>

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

// Whether the disk of a growing file takes `bytes` more (and the page they may begin).
bool room_for(const GrowingFile& file, std::uint64_t bytes) {
    const auto space = platform::disk_space(platform::path_parent(file.path));
    return !space || space->available >= bytes + 4096;
}

std::size_t audio_streams(const TsStreamEnds& ends) {
    return static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), [](const auto& e) { return e.second.audio; }));
}

}  // namespace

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

Status append_recording_segments(GrowingFile& video, GrowingFile& audio, const std::string& buffer_dir,
                                 std::uint64_t start, AppendedSegments& appended, bool final,
                                 const SilenceMaker& silence) {
    const std::pair<const char*, GrowingFile*> kinds[] = {{"seg", &video}, {"aud", &audio}};
    video.waits_for_room = audio.waits_for_room = false;
    for (const auto& [prefix, target] : kinds) {
        // A save may move a segment out of the ring at any moment: listed while none does, and read
        // under the name it has when read.
        const auto entries = list_ring_folder(buffer_dir);
        if (!entries) continue;
        auto segments = finished_segments(*entries, buffer_dir, prefix, final);
        // The sound begins with the segment under the video's first frame, found by the timestamps: the
        // video's FFmpeg may write seconds behind the sound's on a busy machine, so no sound is taken
        // before the video has begun.
        if (target == &audio && video.whole == 0) continue;
        std::optional<std::size_t> under_first_frame;
        if (target == &audio && audio.whole == 0 && video.whole > 0) {
            if (const auto v = segment_start_time(video.path)) {
                for (std::size_t i = 0; i < segments.size(); ++i) {
                    const auto a = listed_segment_start(segments[i].path);
                    if (a && *a <= *v) under_first_frame = i;
                }
            }
        }
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const auto& s = segments[i];
            if (under_first_frame ? i < *under_first_frame : s.modified + 2 * platform::kTicksPerSecond < start) continue;
            // Under its ring name, also once a save holds it: a segment copied already is not read again.
            const std::pair<std::string, std::uint64_t> key{ring_name_of_held(s.path).value_or(s.path), s.modified};
            if (!appended.insert(key).second) continue;
            auto read = read_listed_segment(s.path);
            if (read.kind == platform::ReadOutcome::Kind::not_found) return make_error(platform::os_error_text(2));
            if (read.kind != platform::ReadOutcome::Kind::ok) return make_error(read.error);
            std::string_view bytes = read.bytes;
            if (bytes.size() % kTsPacket != 0) bytes = bytes.substr(0, ts_whole_frames(bytes));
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
            if (!room_for(*target, bytes.size())) return no_room();
            // Sound missing before this segment (a segment lost, an FFmpeg restarted) becomes silence of
            // its length, so that what follows keeps its place also for a reader that counts samples.
            if (target == &audio && silence) {
                if (const auto gap = ts_sound_gap(audio.ends, bytes)) {
                    const auto frames = static_cast<std::size_t>((gap->second - gap->first) / kAacFrame + 1e-6);
                    if (const auto made = silence(gap->first, frames, audio_streams(audio.ends))) {
                        if (!room_for(audio, made->size() + bytes.size())) return no_room();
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
            if (!ts_start_time(continuing)) continue;
            if (Status r = append(continuing, before); !r) return r;
        }
    }
    return {};
}

std::string growing_input(const GrowingFile& file) {
    const auto size = platform::file_size(file.path);
    return size && *size > file.whole ? file_part_input(file.path, file.whole) : file.path;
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
