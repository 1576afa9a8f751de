/*
 * Reads MPEG-TS packets of 188 bytes directly. for_each_pes_start finds the packets that begin a
 * timestamped audio or video PES, and most of the readers below build on it to get start time,
 * time reached, whole-frame length and gaps in picture or sound. ts_continuing filters a segment
 * against a TsStreamEnds map that the caller carries from one appended segment to the next,
 * dropping frames already taken and moving each stream's end on. ts_shifted rewrites the
 * timestamps in place. The file readers load only a head or tail window, except
 * segment_whole_length, which reads the whole file.
 */
#include "capture/mpegts.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/fs.h"

namespace mv {

namespace {

constexpr std::size_t kPacket = kTsPacket;
constexpr std::uint8_t kSync = 0x47;
// PES timestamps count a 90 kHz clock.
constexpr double kTicks = 90000.0;
// A segment's first PES of every stream lies in its first packets; its last ones within the last
// frames, which at a few megabytes per two seconds fit well in this much.
constexpr std::size_t kHeadBytes = 256 * 1024;
constexpr std::size_t kTailBytes = 2 * 1024 * 1024;

// One timestamped PES start that the scanner reports.
struct PesStart {
    std::uint16_t pid = 0;
    bool video = false;
    std::uint64_t pts = 0;
    std::size_t offset = 0;  // of the packet that starts it
    std::uint64_t dts = 0;   // the decode timestamp: the PTS when the PES carries none of its own
};

// A 33-bit value spread over five bytes as 3, 15 and 15 bits, each part followed by a marker bit
// that the shifts drop.
std::uint64_t read_timestamp(const std::uint8_t* t) {
    return (static_cast<std::uint64_t>((t[0] >> 1) & 0x07) << 30) | (static_cast<std::uint64_t>(t[1]) << 22) |
           (static_cast<std::uint64_t>(t[2] >> 1) << 15) | (static_cast<std::uint64_t>(t[3]) << 7) | (t[4] >> 1);
}

// The first offset at which packets follow each other in step (a tail may begin mid-packet).
std::optional<std::size_t> first_sync(std::string_view b) {
    // A 0x47 counts only when another follows one packet later or the data ends first; one of the
    // first 188 offsets must begin a packet if the data is in step.
    for (std::size_t i = 0; i < kPacket && i < b.size(); ++i) {
        if (static_cast<std::uint8_t>(b[i]) != kSync) continue;
        if (i + kPacket >= b.size() || static_cast<std::uint8_t>(b[i + kPacket]) == kSync) return i;
    }
    return std::nullopt;
}

// Calls `each` for every packet that starts a PES carrying a timestamp, in file order.
template <typename Each>
void for_each_pes_start(std::string_view b, Each each) {
    const auto at = first_sync(b);
    if (!at) return;
    for (std::size_t off = *at; off + kPacket <= b.size(); off += kPacket) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(b.data() + off);
        if (p[0] != kSync) return;  // out of step: the rest cannot be trusted
        // Set when the packet begins a new PES or table.
        const bool unit_start = (p[1] & 0x40) != 0;
        const std::uint16_t pid = static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
        // Bit 0x1 means the packet carries a payload, bit 0x2 means an adaptation field comes
        // before it.
        const int adaptation = (p[3] >> 4) & 0x3;
        // Packets flagged with a transport error (0x80) are not used.
        if (!unit_start || !(adaptation & 0x1) || (p[1] & 0x80)) continue;
        std::size_t payload = 4;
        if (adaptation & 0x2) payload += 1 + p[4];
        // 14 bytes reach the end of the PTS: 9 fixed PES header bytes and 5 timestamp bytes.
        if (payload + 14 > kPacket) continue;
        const std::uint8_t* pes = p + payload;
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) continue;  // a table, not a PES
        const std::uint8_t stream_id = pes[3];
        // E0 to EF are video stream ids, C0 to DF audio, and BD private stream 1 is taken as
        // audio.
        const bool video = stream_id >= 0xE0 && stream_id <= 0xEF;
        const bool audio = (stream_id >= 0xC0 && stream_id <= 0xDF) || stream_id == 0xBD;
        if (!video && !audio) continue;
        // The '10' marker bits of the optional PES header and the PTS flag must both be present.
        if ((pes[6] & 0xC0) != 0x80 || !(pes[7] & 0x80)) continue;  // no timestamp
        const std::uint64_t pts = read_timestamp(pes + 9);
        // A DTS follows the PTS when both flags are set and its 5 bytes fit in the packet (14 + 5
        // = 19).
        const bool has_dts = (pes[7] & 0xC0) == 0xC0 && payload + 19 <= kPacket;
        each(PesStart{pid, video, pts, off, has_dts ? read_timestamp(pes + 14) : pts});
    }
}

// Where a packet's payload begins; nothing for one without payload or out of step.
std::optional<std::size_t> payload_offset(const std::uint8_t* p) {
    const int adaptation = (p[3] >> 4) & 0x3;
    if (!(adaptation & 0x1)) return std::nullopt;
    std::size_t payload = 4;
    if (adaptation & 0x2) payload += 1 + p[4];
    // An adaptation field that fills the packet leaves no payload.
    if (payload >= kPacket) return std::nullopt;
    return payload;
}

// The 90 kHz ticks of sound in the ADTS frames of a PES payload (0 when it holds none).
std::uint64_t adts_ticks(std::string_view b) {
    static constexpr std::uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    std::uint64_t ticks = 0;
    for (std::size_t i = 0; i + 7 <= b.size();) {
        const auto* h = reinterpret_cast<const std::uint8_t*>(b.data() + i);
        // Stops at the first bytes that lack the ADTS sync word.
        if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) break;
        const std::size_t length = (static_cast<std::size_t>(h[3] & 0x03) << 11) | (static_cast<std::size_t>(h[4]) << 3) | (h[5] >> 5);
        const std::size_t rate = (h[2] >> 2) & 0x0F;
        // A length under the 7-byte header would not move i forward, so it ends the count.
        if (length < 7 || rate >= std::size(kRates)) break;
        // Each raw data block holds 1024 samples; at 48 kHz one block is 1024 * 90000 / 48000 =
        // 1,920 ticks.
        ticks += 1024ull * (1 + (h[6] & 0x03)) * 90000 / kRates[rate];
        i += length;
    }
    return ticks;
}

}  // namespace

// Two passes: the first maps each PES start by offset, the second walks the packets and, per PID,
// keeps or drops the whole PES that a start opens.
std::string ts_continuing(std::string_view b, TsStreamEnds& ends) {
    std::string out;
    out.reserve(b.size());
    struct Open {
        bool kept = false;
        bool audio = false;
        std::uint64_t pts = 0;
        std::string payload;  // of a kept audio frame, for its length
    };
    std::map<std::uint16_t, Open> open;
    // When a kept audio PES closes, its stream's end moves to its PTS plus the duration of the
    // ADTS frames collected from its payload.
    const auto close = [&](std::uint16_t pid, Open& o) {
        if (!o.kept) return;
        TsStreamEnd& e = ends[pid];
        if (o.audio) e.end = std::max(e.end, o.pts + adts_ticks(o.payload));
        o.kept = false;
    };
    std::map<std::size_t, PesStart> starts;
    for_each_pes_start(b, [&](const PesStart& s) { starts.emplace(s.offset, s); });
    const auto at = first_sync(b);
    if (!at) return out;
    for (std::size_t off = *at; off + kPacket <= b.size(); off += kPacket) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(b.data() + off);
        if (p[0] != kSync) break;
        const std::uint16_t pid = static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
        const auto payload = payload_offset(p);
        if (const auto s = starts.find(off); s != starts.end()) {
            Open& o = open[pid];
            close(pid, o);
            const PesStart& pes = s->second;
            const auto known = ends.find(pid);
            // A PES is kept when its stream is new or its DTS is later than the last one kept:
            // with last at 900,000, a DTS of 900,000 is dropped and 903,000 is kept.
            o.kept = known == ends.end() || pes.dts > known->second.last;
            o.audio = !pes.video;
            o.pts = pes.pts;
            o.payload.clear();
            if (o.kept) {
                TsStreamEnd& e = ends[pid];
                e.last = pes.dts;
                e.audio = o.audio;
                e.end = std::max(e.end, pes.pts);
                // The payload offset is present here, since the scanner only reports packets with
                // a payload; the PES header is 9 bytes plus the length found at byte 8.
                const std::size_t header = *payload + 9 + p[*payload + 8];
                if (o.audio && header < kPacket) o.payload.append(b.data() + off + header, kPacket - header);
            }
            if (o.kept) out.append(b.data() + off, kPacket);
            continue;
        }
        const auto o = open.find(pid);
        if (o == open.end()) {
            out.append(b.data() + off, kPacket);  // the tables, and whatever is no frame
            continue;
        }
        // The following packets of a dropped PES are dropped with it.
        if (!o->second.kept) continue;
        if (o->second.audio && payload) o->second.payload.append(b.data() + off + *payload, kPacket - *payload);
        out.append(b.data() + off, kPacket);
    }
    // The PES still open at the end is closed too, so its sound counts in the audio end.
    for (auto& [pid, o] : open) close(pid, o);
    return out;
}

namespace {

// A 33-bit timestamp of a PES header, five bytes with marker bits, moved back by `ticks`.
void shift_timestamp(std::uint8_t* t, std::uint64_t ticks) {
    constexpr std::uint64_t kWrap = 1ull << 33;
    // Modulo 2^33, so a shift below zero wraps round as the clock itself does.
    const std::uint64_t v = (read_timestamp(t) + kWrap - ticks % kWrap) % kWrap;
    // Keeps the 4-bit prefix of the first byte and sets each marker bit again.
    t[0] = static_cast<std::uint8_t>((t[0] & 0xF0) | ((v >> 29) & 0x0E) | 1);
    t[1] = static_cast<std::uint8_t>(v >> 22);
    t[2] = static_cast<std::uint8_t>(((v >> 14) & 0xFE) | 1);
    t[3] = static_cast<std::uint8_t>(v >> 7);
    t[4] = static_cast<std::uint8_t>(((v << 1) & 0xFE) | 1);
}

}  // namespace

std::string ts_shifted(std::string_view bytes, std::uint64_t ticks) {
    // A trailing partial packet is cut off.
    std::string out(bytes.substr(0, bytes.size() / kPacket * kPacket));
    constexpr std::uint64_t kWrap = 1ull << 33;
    for (std::size_t off = 0; off + kPacket <= out.size(); off += kPacket) {
        auto* p = reinterpret_cast<std::uint8_t*>(out.data() + off);
        if (p[0] != kSync) break;
        const int adaptation = (p[3] >> 4) & 0x3;
        std::size_t payload = 4;
        if (adaptation & 0x2) {
            const std::size_t length = p[4];
            // The programme clock reference: a 33-bit base in 90 kHz, then its 27 MHz remainder.
            if (length >= 7 && (p[5] & 0x10)) {
                std::uint64_t base = (static_cast<std::uint64_t>(p[6]) << 25) | (static_cast<std::uint64_t>(p[7]) << 17) |
                                     (static_cast<std::uint64_t>(p[8]) << 9) | (static_cast<std::uint64_t>(p[9]) << 1) |
                                     (p[10] >> 7);
                base = (base + kWrap - ticks % kWrap) % kWrap;
                p[6] = static_cast<std::uint8_t>(base >> 25);
                p[7] = static_cast<std::uint8_t>(base >> 17);
                p[8] = static_cast<std::uint8_t>(base >> 9);
                p[9] = static_cast<std::uint8_t>(base >> 1);
                p[10] = static_cast<std::uint8_t>(((base & 1) << 7) | (p[10] & 0x7F));
            }
            payload += 1 + length;
        }
        const bool unit_start = (p[1] & 0x40) != 0;
        if (!unit_start || !(adaptation & 0x1) || payload + 14 > kPacket) continue;
        std::uint8_t* pes = p + payload;
        if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) continue;
        const std::uint8_t stream_id = pes[3];
        const bool media = (stream_id >= 0xC0 && stream_id <= 0xEF) || stream_id == 0xBD;
        if (!media || (pes[6] & 0xC0) != 0x80 || !(pes[7] & 0x80)) continue;
        shift_timestamp(pes + 9, ticks);
        if ((pes[7] & 0xC0) == 0xC0 && payload + 19 <= kPacket) shift_timestamp(pes + 14, ticks);
    }
    return out;
}

std::optional<double> ts_sound_end(std::string_view bytes) {
    TsStreamEnds ends;
    (void)ts_continuing(bytes, ends);
    std::optional<std::uint64_t> end;
    for (const auto& [pid, e] : ends)
        if (e.audio) end = end ? std::min(*end, e.end) : e.end;
    if (!end) return std::nullopt;
    return static_cast<double>(*end) / kTicks;
}

std::optional<std::pair<double, double>> ts_sound_gap(const TsStreamEnds& ends, std::string_view bytes) {
    std::optional<std::uint64_t> held;
    for (const auto& [pid, e] : ends)
        if (e.audio) held = held ? std::min(*held, e.end) : e.end;
    if (!held) return std::nullopt;
    std::optional<std::uint64_t> next;
    for_each_pes_start(bytes, [&](const PesStart& s) {
        // Only audio streams already in ends count, so a new track in bytes does not create a gap.
        if (!s.video && ends.count(s.pid) && (!next || s.pts < *next)) next = s.pts;
    });
    // One frame and a half: AAC at 48 kHz is 1,920 ticks a frame.
    if (!next || *next <= *held + 2880) return std::nullopt;
    // With held at 90,000 and next at 93,000, the gap of 3,000 ticks exceeds 2,880, giving 1.0 s
    // to about 1.033 s.
    return std::make_pair(static_cast<double>(*held) / kTicks, static_cast<double>(*next) / kTicks);
}

std::vector<std::pair<double, double>> ts_picture_gaps(std::string_view bytes, std::optional<std::uint64_t>& reached,
                                                       double longer_than) {
    std::vector<std::pair<double, double>> gaps;
    // At 0.5 s the limit is 45,000 ticks.
    const auto limit = static_cast<std::uint64_t>(longer_than * kTicks);
    for_each_pes_start(bytes, [&](const PesStart& s) {
        if (!s.video) return;
        // Frames may come out of display order: a gap is measured from the latest one shown.
        if (reached && s.pts > *reached + limit) {
            gaps.emplace_back(static_cast<double>(*reached) / kTicks, static_cast<double>(s.pts) / kTicks);
        }
        // reached only moves forward, so a frame stamped earlier than one already seen neither
        // lowers it nor opens a gap.
        if (!reached || s.pts > *reached) reached = s.pts;
    });
    return gaps;
}

std::optional<double> ts_start_time(std::string_view bytes) {
    struct Stream {
        bool video = false;
        std::uint64_t first = 0;
    };
    // As FFmpeg reads it: the timestamp of each stream's first PES, also when frames are reordered
    // and a later one is displayed earlier.
    std::map<std::uint16_t, Stream> streams;
    // try_emplace keeps the first PES of each PID and ignores later ones.
    for_each_pes_start(bytes, [&](const PesStart& s) { streams.try_emplace(s.pid, Stream{s.video, s.pts}); });
    const bool has_video = std::any_of(streams.begin(), streams.end(), [](const auto& s) { return s.second.video; });
    std::optional<std::uint64_t> start;
    for (const auto& [pid, st] : streams) {
        // When any video stream exists, audio starts are ignored; otherwise the earliest audio one
        // is used.
        if (st.video != has_video) continue;
        start = start ? std::min(*start, st.first) : st.first;
    }
    if (!start) return std::nullopt;
    return static_cast<double>(*start) / kTicks;
}

std::optional<double> ts_reached_time(std::string_view bytes) {
    std::map<std::uint16_t, std::uint64_t> last;
    // Each PID's entry is overwritten until it holds its last PTS in file order.
    for_each_pes_start(bytes, [&](const PesStart& s) { last[s.pid] = s.pts; });
    std::optional<std::uint64_t> reached;
    for (const auto& [pid, pts] : last) reached = reached ? std::min(*reached, pts) : pts;
    if (!reached) return std::nullopt;
    return static_cast<double>(*reached) / kTicks;
}

std::size_t ts_whole_frames(std::string_view bytes) {
    std::size_t last_start = 0;
    // The last PES start marks where incomplete data may begin; everything before it is whole.
    for_each_pes_start(bytes, [&](const PesStart& s) { last_start = s.offset; });
    return last_start;
}

std::optional<std::uint64_t> segment_whole_length(const std::string& path) {
    const auto size = platform::file_size(path);
    // A size that is a multiple of 188 is taken as whole packets and is not read.
    if (!size || *size % kPacket == 0) return std::nullopt;
    const auto read = platform::read_file(path);
    if (read.kind != platform::ReadOutcome::Kind::ok) return std::nullopt;
    return ts_whole_frames(read.bytes);
}

std::optional<double> segment_start_time(const std::string& path) {
    const auto read = platform::read_file_part(path, 0, kHeadBytes);
    if (read.kind != platform::ReadOutcome::Kind::ok) return std::nullopt;
    return ts_start_time(read.bytes);
}

std::optional<double> segment_reached_time(const std::string& path) {
    const auto size = platform::file_size(path);
    if (!size) return std::nullopt;
    // From a packet boundary, so that the reader finds its step at once.
    const std::uint64_t from = *size > kTailBytes ? (*size - kTailBytes) / kPacket * kPacket : 0;
    const auto read = platform::read_file_part(path, from, kTailBytes);
    if (read.kind != platform::ReadOutcome::Kind::ok) return std::nullopt;
    return ts_reached_time(read.bytes);
}

std::optional<double> segments_reached_time(const std::vector<std::string>& paths) {
    // Newest first, since a segment just opened may hold no timestamped packet yet.
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        if (const auto reached = segment_reached_time(*it)) return reached;
    }
    return std::nullopt;
}

}  // namespace mv
