#pragma once
// Small pieces shared by the clip media files of the library (internal to src/clips).
#include <cstdint>
#include <string>
#include <string_view>

namespace mv {

// A number with exactly `decimals` digits after a "." (rounded to nearest, no locale).
std::string fixed_decimals(double value, int decimals);
// Whether `preview` exists and was written no earlier than `clip` (a clip without a readable time
// lets any existing preview pass when `clip_time_optional` is set).
bool preview_is_fresh(const std::string& preview, const std::string& clip, bool clip_time_optional = false);
// Whether `preview` is fresh, readable and not empty, and served again as it is; one kept is first
// given the mode of the program's own files, as an older version may have written it readable by others.
bool reuse_preview(const std::string& preview, const std::string& clip, bool clip_time_optional = false);
// Makes the file FFmpeg is about to write, new and empty, with the mode the program gives its own
// files (private to the user, as the clips are): FFmpeg writing into a file keeps its mode, one it
// creates gets the system's default. A failure is left for FFmpeg's own run to meet.
void prepare_output_file(const std::string& path);
// One folder entry's name holds 255 bytes (255 UTF-16 units on Windows, never more than the bytes).
inline constexpr std::size_t kMaxNameBytes = 255;
// `stem` unchanged while it fits `room` bytes; otherwise cut at a character boundary and ended with
// "~" and 16 hex digits of a hash of the whole stem, so that long names still get names of their own.
std::string stem_within(std::string stem, std::size_t room);
// What stem_within puts at the end of a stem it cut: "~" and the 16 hex digits.
inline constexpr std::size_t kHashEnding = 17;
// `stem` followed by `ending`, the stem cut as above where the whole would pass one folder entry.
std::string name_within(std::string stem, std::string_view ending);

// A number of this program's run for a temporary file, never the same twice.
std::uint64_t next_temp_number();
// The temporary name a thumbnail or a track preview is written under before it is renamed into place:
// `stem` (the preview's name without `extension`), the run's number, ".part" and the extension, within
// one folder entry.
std::string preview_temp_name(const std::string& stem, std::string_view extension, std::uint64_t run);
bool is_ascii_space(char c);
// The text without ASCII white space at either end.
std::string_view trim_space(std::string_view text);
// ASCII letters in lower case, every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace mv
