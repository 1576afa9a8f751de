#pragma once
// Folder listings with sizes and last-write times, files created only when absent, moves that never
// replace, whole-tree removal, and the clocks that segment windows and clip names are read from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace mv::platform {

// Times are the system's file times: 100-ns units since 1601-01-01 UTC.
struct FolderEntry {
    std::string name;  // as the system names it (bytes on Linux, UTF-8 on Windows)
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    bool is_dir = false;
};

// The entries of a folder as its listing reports them; nothing when the folder cannot be read.
std::optional<std::vector<FolderEntry>> list_folder(const std::string& path);
std::optional<std::uint64_t> modified_time(const std::string& path);

// Creates an empty file; fails when anything (a file, a folder) already has that name.
Status create_new_file(const std::string& path);
// Moves a file; fails, leaving both in place, when something already has the new name.
Status move_no_replace(const std::string& from, const std::string& to);
// Removes a folder and everything in it.
Status remove_tree(const std::string& path);
// Removes a folder only while it is empty; fails, leaving it, when anything is in it.
Status remove_empty_folder(const std::string& path);

std::uint64_t system_time_now();
inline constexpr std::uint64_t kTicksPerSecond = 10'000'000;

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime local_time_now();

}  // namespace mv::platform
