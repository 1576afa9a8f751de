#pragma once
// Folder listings that carry each entry's size and last-write time, the rule for a full folder path,
// and the removal of a file that may be marked read-only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace mv::platform {

struct DirEntry {
    // The entry's file name as text: unpaired UTF-16 halves, and on Linux bytes that are not UTF-8,
    // become U+FFFD.
    std::string name;
    // The listed folder joined with the name as the system spells it, so that the entry can be
    // reached (on Linux it may hold bytes that are not UTF-8).
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t modified = 0;  // last write, Unix seconds; 0 before 1970
    bool link = false;  // the entry itself is a symbolic link or a junction
};

// One level of a folder, "." and ".." left out, in the system's order; sizes and times come from
// the listing itself. Nothing when the folder cannot be opened; entries the system reports as
// errors are skipped.
std::optional<std::vector<DirEntry>> list_dir(const std::string& folder);

// Whether the entry at `path` is itself a symbolic link or a junction (the place it names is not looked at).
bool is_link(const std::string& path);

// A full folder path. Windows: a drive letter, a colon and a separator, or two separators in front
// (a share, a device or a "\\?\" path). Linux: a "/" in front.
bool is_full_path(std::string_view path);

// Removes a file; one marked read-only is removed as well.
Status remove_file_even_read_only(const std::string& path);

}  // namespace mv::platform
