/*
 * Works out where a clip is written: a folder name made from the game's name, an extension from
 * the container, and a free path reserved by creating its ".part" file. clip_output_path makes the
 * game's folder under the clips folder, refuses when free space looks too small for the clip's
 * estimated size, then tries date-stamped names with a growing number until it can create a
 * ".part" for one. The name helpers decode to code points so that replacing and trimming act on
 * whole characters, then encode back to UTF-8.
 */
#include "capture/clip_output.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "capture/video.h"
#include "clips/clips.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "util/utf8.h"

namespace mv {

namespace {

// Characters Windows does not accept in a file name, as well as control characters, which the
// caller replaces with '_'.
bool is_forbidden(char32_t c) {
    switch (c) {
        case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
            return true;
        default:
            // C0 controls up to 0x1F, then DEL and the C1 controls through 0x9F.
            return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes valid UTF-8.
std::u32string decode(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The sequence length comes from the lead byte alone: below 0x80 one byte, below 0xE0 two,
        // below 0xF0 three, otherwise four.
        const int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // A sequence cut short by the end of the string stops at its last byte; i then moves past
        // the end, which ends the loop.
        for (int k = 1; k < len && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(c);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

// Windows refuses these device names as a folder, also with an extension after them ("CON.x").
bool is_reserved_device_name(std::string_view stem) {
    static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
    std::string upper(stem);
    // ASCII-only upper-casing, so "con" and "Con" match as "CON" does.
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (std::find(plain.begin(), plain.end(), upper) != plain.end()) return true;
    // COM1 to COM9 and LPT1 to LPT9; "COM0" or "COM10" are not matched.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

}  // namespace

std::string clip_subfolder_name(std::string_view game) {
    // The input is made valid first, because decode relies on well-formed sequences.
    std::u32string s = decode(to_valid_utf8(game));
    for (char32_t& c : s) {
        if (is_forbidden(c)) c = U'_';
    }
    // Trims Unicode spaces at both ends, then trailing dots: " Game. " becomes "Game".
    std::size_t begin = 0, end = s.size();
    while (begin < end && is_unicode_space(s[begin])) ++begin;
    while (end > begin && is_unicode_space(s[end - 1])) --end;
    while (end > begin && s[end - 1] == U'.') --end;
    std::string name = encode(std::u32string_view(s).substr(begin, end - begin));
    // A name of only spaces, dots or nothing has no usable text left.
    if (name.empty()) return "Outros";
    const std::size_t dot = name.find('.');
    // Only the part before the first dot is tested, so "con.x" becomes "con_.x" and "NUL" becomes
    // "NUL_".
    if (is_reserved_device_name(std::string_view(name).substr(0, dot))) {
        const std::size_t at = dot == std::string::npos ? name.size() : dot;
        std::string marked;
        marked.append(name, 0, at).push_back('_');
        marked.append(name, at, std::string::npos);
        name = std::move(marked);
    }
    return name;
}

std::string clip_extension(const std::string& container) { return container == "mkv" ? "mkv" : "mp4"; }

std::string part_path(const std::string& output) { return output + ".part"; }

Result<std::string> clip_output_path(const Recording& recording, const std::string& clips_dir,
                                     std::string_view game, std::string_view suffix, std::uint32_t seconds) {
    const std::string folder_name = clip_subfolder_name(game);
    const std::string folder = platform::path_join(clips_dir, folder_name);
    if (auto made = platform::create_dirs(folder); !made) {
        return make_error(platform::failure_text("Não foi possível criar " + folder, made.error()));
    }

    // The capture's own bitrate model, so that the disk-space test never drifts from what is recorded.
    const std::uint64_t kbps = video_bitrate_kbps(recording);
    // Bytes per second from the video bitrate plus 160,000 bits, times the length: at 6,000 kbps,
    // (6,000,000 + 160,000) / 8 = 770,000 bytes, so 60 s needs 46,200,000 bytes.
    const std::uint64_t need = ((kbps * 1000 + 160'000) / 8) * seconds;
    // When free space cannot be read, the test is skipped and the save goes ahead.
    if (auto space = disk_space_gb(clips_dir)) {
        // A 20% margin over the estimate, compared against the space in units of 1e9 bytes.
        if (static_cast<double>(need) * 1.2 > space->first * 1e9) {
            return make_error("Espaço em disco insuficiente na pasta dos clipes.");
        }
    }

    const std::string ext = clip_extension(recording.container);
    const platform::LocalTime t = platform::local_time_now();
    char date[32];
    // Year-month-day_hour-minute-second, with no colons, which are forbidden in names.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d_%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    const std::string base = folder_name + "_" + date + std::string(suffix);
    // A name is taken when the clip or its ".part" exists; creating the ".part" is the reservation.
    for (std::uint64_t n = 1;; ++n) {
        // The first try has no number; later ones add "_2", "_3" and so on before the extension.
        const std::string candidate = platform::path_join(
            folder, n == 1 ? base + "." + ext : base + "_" + std::to_string(n) + "." + ext);
        if (platform::exists(candidate)) continue;
        auto reserved = platform::create_new_file(part_path(candidate));
        if (reserved) return candidate;
        // Taken by a concurrent save: try the next number. Any other refusal is the folder's fault.
        if (!platform::exists(part_path(candidate))) {
            return make_error(platform::failure_text("Não foi possível criar " + part_path(candidate), reserved.error()));
        }
    }
}

}  // namespace mv
