#include "capture/sound_coverage.h"

#include <algorithm>
#include <optional>

#include "capture/mpegts.h"
#include "platform/fs.h"

namespace mv {

double sound_missing_seconds(const std::vector<std::string>& sound, double from, double to) {
    if (!(to > from)) return 0;
    double missing = 0;
    const auto lacking = [&](double a, double b) {
        a = std::max(a, from);
        b = std::min(b, to);
        if (b > a) missing += b - a;
    };
    // Read in parts of whole packets: a recording's copy may be far larger than memory should hold.
    constexpr std::size_t kPart = 22'000 * kTsPacket;
    TsStreamEnds ends;
    std::optional<double> first;
    for (const std::string& path : sound) {
        const std::uint64_t size = platform::file_size(path).value_or(0);
        for (std::uint64_t at = 0; at < size; at += kPart) {
            // No more than the file holds: a part's buffer is made whole before it is read into.
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPart, size - at));
            const auto part = platform::read_file_part(path, at, length);
            if (part.kind != platform::ReadOutcome::Kind::ok || part.bytes.empty()) break;
            const std::string_view bytes(part.bytes.data(), part.bytes.size() / kTsPacket * kTsPacket);
            if (!first && (first = ts_start_time(bytes))) lacking(from, *first);
            if (const auto gap = ts_sound_gap(ends, bytes)) lacking(gap->first, gap->second);
            (void)ts_continuing(bytes, ends);
        }
    }
    std::optional<std::uint64_t> end;
    for (const auto& [pid, e] : ends)
        if (e.audio) end = end ? std::min(*end, e.end) : e.end;
    if (!first || !end) return to - from;
    lacking(static_cast<double>(*end) / 90000.0, to);
    return missing;
}

std::string sound_note(bool incomplete) { return incomplete ? ", som incompleto" : ""; }

}  // namespace mv
