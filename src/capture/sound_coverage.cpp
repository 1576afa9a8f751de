/*
 * Measures how much of a stretch of the session timeline is left without sound, and where the
 * picture stands still. for_each_part reads files in parts made of whole TS packets.
 * sound_missing_spans walks the sound through one shared TsStreamEnds to find its first start, the
 * gaps between frames and the earliest audio end. sound_missing_under_picture adds the stretches
 * filled with silence, then takes off the picture's holes, reading the picture only when something
 * is missing.
 */
#include "capture/sound_coverage.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "capture/mpegts.h"
#include "platform/fs.h"

namespace mv {

namespace {

// Files of MPEG-TS in order, read in parts of whole packets: a recording's copy may be far larger than
// memory should hold.
template <typename Each>
void for_each_part(const std::vector<std::string>& files, const Each& each) {
    // A part is a whole number of packets, so parts after the first start on a packet boundary.
    constexpr std::size_t kPart = 22'000 * kTsPacket;
    for (const std::string& path : files) {
        const std::uint64_t size = platform::file_size(path).value_or(0);
        for (std::uint64_t at = 0; at < size; at += kPart) {
            // No more than the file holds: a part's buffer is made whole before it is read into.
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPart, size - at));
            const auto part = platform::read_file_part(path, at, length);
            // A failed or empty read ends only this file; the files after it are still read.
            if (part.kind != platform::ReadOutcome::Kind::ok || part.bytes.empty()) break;
            // A tail shorter than one packet is left out, so each part handed on holds whole
            // packets only.
            each(std::string_view(part.bytes.data(), part.bytes.size() / kTsPacket * kTsPacket));
        }
    }
}

}  // namespace

double sound_missing_seconds(const std::vector<std::string>& sound, double from, double to) {
    double missing = 0;
    for (const auto& [a, b] : sound_missing_spans(sound, from, to)) missing += b - a;
    return missing;
}

std::vector<TimeSpan> sound_missing_spans(const std::vector<std::string>& sound, double from, double to) {
    std::vector<TimeSpan> missing;
    // The negated test also turns away a NaN bound, as well as an empty or reversed stretch.
    if (!(to > from)) return missing;
    const auto lacking = [&](double a, double b) {
        a = std::max(a, from);
        b = std::min(b, to);
        if (b > a) missing.emplace_back(a, b);
    };
    TsStreamEnds ends;
    std::optional<double> first;
    for_each_part(sound, [&](std::string_view bytes) {
        // The assignment runs until one part yields a start; from then on the span from `from` to
        // that start counts as missing.
        if (!first && (first = ts_start_time(bytes))) lacking(from, *first);
        if (const auto gap = ts_sound_gap(ends, bytes)) lacking(gap->first, gap->second);
        (void)ts_continuing(bytes, ends);
    });
    std::optional<std::uint64_t> end;
    for (const auto& [pid, e] : ends)
        if (e.audio) end = end ? std::min(*end, e.end) : e.end;
    if (!first || !end) return {{from, to}};
    lacking(static_cast<double>(*end) / 90000.0, to);
    return missing;
}

std::vector<TimeSpan> picture_holes(const std::vector<std::string>& picture, double longer_than) {
    std::vector<TimeSpan> holes;
    std::optional<std::uint64_t> reached;
    for_each_part(picture, [&](std::string_view bytes) {
        for (const TimeSpan& gap : ts_picture_gaps(bytes, reached, longer_than)) holes.push_back(gap);
    });
    return holes;
}

double sound_missing_under_picture(const std::vector<std::string>& picture, const std::vector<std::string>& sound,
                                   const std::vector<TimeSpan>& filled, double from, double to) {
    if (!(to > from)) return 0;
    std::vector<TimeSpan> lacking = sound_missing_spans(sound, from, to);
    for (const auto& [a, b] : filled) {
        if (std::min(b, to) > std::max(a, from)) lacking.emplace_back(std::max(a, from), std::min(b, to));
    }
    if (lacking.empty()) return 0;
    std::sort(lacking.begin(), lacking.end());
    // The picture (a whole recording's, maybe gigabytes) is read only when sound is missing somewhere.
    const std::vector<TimeSpan> holes = picture_holes(picture, kNoticedSoundGap);
    double missing = 0;
    // The spans are sorted, so clipping each one to counted_to avoids counting overlaps twice:
    // (1,3) and (2,5) count 2 + 2 = 4 s, not 5.
    double counted_to = from;  // stretches overlap: each moment counts once
    for (auto [a, b] : lacking) {
        a = std::max(a, counted_to);
        if (b <= a) continue;
        counted_to = b;
        double part = b - a;
        // Time inside a picture hole has no picture to lack sound, so it is taken off: lacking
        // (3,5) with a hole (4,6) leaves 1 s.
        for (const auto& [h0, h1] : holes) part -= std::max(0.0, std::min(b, h1) - std::max(a, h0));
        missing += std::max(0.0, part);
    }
    return missing;
}

std::string sound_note(bool incomplete) { return incomplete ? ", som incompleto" : ""; }

}  // namespace mv
