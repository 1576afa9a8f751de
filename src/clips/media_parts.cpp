#include "clips/media_parts.h"

#include <atomic>
#include <charconv>

#include "platform/fs.h"

namespace mv {

std::string fixed_decimals(double value, int decimals) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "0";
    return std::string(buf, end);
}

bool preview_is_fresh(const std::string& preview, const std::string& clip, bool clip_time_optional) {
    const auto made = platform::file_info(preview);
    if (!made) return false;
    const auto source = platform::file_info(clip);
    if (!source) return clip_time_optional;
    return made->modified_100ns >= source->modified_100ns;
}

bool reuse_preview(const std::string& preview, const std::string& clip, bool clip_time_optional) {
    if (!preview_is_fresh(preview, clip, clip_time_optional)) return false;
    // An empty or unreadable file (a run ended before it wrote anything, by an older version) is made again.
    const auto first = platform::read_file_part(preview, 0, 1);
    if (first.kind != platform::ReadOutcome::Kind::ok || first.bytes.empty()) return false;
    (void)platform::make_file_private(preview);  // a file it cannot narrow is still the user's preview
    return true;
}

void prepare_output_file(const std::string& path) {
    // Removed first: a file made earlier, with another mode, would keep it.
    (void)platform::remove_file(path);
    if (auto made = platform::WriteFile::create(path)) (void)made->close();
}

std::uint64_t next_temp_number() {
    static std::atomic<std::uint64_t> number{0};
    return ++number;
}

std::string preview_temp_name(const std::string& stem, std::string_view extension, std::uint64_t run) {
    std::string ending = ".";
    ending += std::to_string(run);
    ending += ".part";
    ending.append(extension);
    return name_within(stem, ending);
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim_space(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string stem_within(std::string stem, std::size_t room) {
    if (stem.size() <= room) return stem;
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a of the whole stem
    for (const unsigned char c : stem) hash = (hash ^ c) * 1099511628211ull;
    std::string ending = "~";
    static constexpr char kHex[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) ending += kHex[(hash >> shift) & 0xF];
    std::size_t cut = room > ending.size() ? room - ending.size() : 0;
    // Never in the middle of a character: its continuation bytes go with it.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
    return stem + ending;
}

std::string name_within(std::string stem, std::string_view ending) {
    const std::size_t room = ending.size() < kMaxNameBytes ? kMaxNameBytes - ending.size() : 0;
    return stem_within(std::move(stem), room) + std::string(ending);
}

}  // namespace mv
