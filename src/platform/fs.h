#pragma once
// Files and folders, with UTF-8 paths on every system. OS errors read "{message} (os error {code})".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace mv::platform {

// The path separator of this system and a join that puts exactly one separator between parts.
extern const char kPathSep;
std::string path_join(std::string_view base, std::string_view leaf);
// The folder part of a path (empty when there is none) and the last component.
std::string path_parent(std::string_view path);
std::string path_file_name(std::string_view path);

// "{message} (os error {code})" for an error code of this system (errno or GetLastError), with any
// trailing line break of the system's message trimmed; on Windows an HRESULT's code is written as 0x........
std::string os_error_text(int code);
int last_os_error();

Status create_dirs(const std::string& path);
bool is_file(const std::string& path);  // exists and is a regular file, links followed
bool is_dir(const std::string& path);
bool exists(const std::string& path);
std::optional<std::uint64_t> file_size(const std::string& path);

// What the file system tells of one entry, links followed.
struct FileInfo {
    bool is_dir = false;
    std::uint64_t bytes = 0;
    std::int64_t modified_100ns = 0;  // last write, in 100-ns units since 1970-01-01 UTC
};
std::optional<FileInfo> file_info(const std::string& path);

// Replaces `to` if it exists (MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows).
Status rename_replace(const std::string& from, const std::string& to);
// Moves `from` to `to` only while no entry named `to` exists: false (and nothing moved) when one does.
Result<bool> rename_no_replace(const std::string& from, const std::string& to);
// Overwrites `to`. Both ends must be regular files: anything else (a FIFO, a device, a folder) fails at
// once instead of waiting on a FIFO or pouring the file into a device.
Status copy_file(const std::string& from, const std::string& to);
// Gives a regular file the mode the program makes its own files with (0600 on Linux), for one that an
// older version left readable by others; a link or anything but a regular file is left alone. Nothing
// to do on Windows, where files take their folder's access.
Status make_file_private(const std::string& path);
Status remove_file(const std::string& path);
// Removes a folder and everything in it; a missing folder is an error like any other.
Status remove_dir_all(const std::string& path);

// The file system's final absolute path, links followed.
std::optional<std::string> canonical_path(const std::string& path);

// Reads a whole file. A missing file is told apart from one that exists but cannot be read.
struct ReadOutcome {
    enum class Kind { ok, not_found, failed } kind = Kind::failed;
    std::string bytes;  // ok
    std::string error;  // failed: os error text
};
ReadOutcome read_file(const std::string& path);
// At most `length` bytes from `offset` on (fewer at the file's end), for reading a part of a large file.
ReadOutcome read_file_part(const std::string& path, std::uint64_t offset, std::size_t length);

// Appends bytes in one write, opening the file with read, write and delete sharing, then closes.
// On failure last_os_error() tells why, also when the disk took only part of the bytes.
bool append_file(const std::string& path, std::string_view bytes);
// Cuts a file back to its first `size` bytes (what a failed append left past them goes).
bool truncate_file(const std::string& path, std::uint64_t size);
// The error code says the disk (or the user's quota on it) is full.
bool is_disk_full_error(int code);
// The Portuguese name of the failures a user can act on: "disco cheio", "pasta não encontrada",
// "sem permissão"; nothing for any other code.
std::optional<std::string> os_error_name(int code);
// "{what}: {cause}", the cause named in Portuguese when it is a system text ending in "(os error N)"
// of a code os_error_name knows ("{what}: disco cheio (os error 28)"), otherwise as it is.
std::string failure_text(std::string_view what, std::string_view cause);

// A file opened for writing (created or truncated); an entry that is no regular file fails at once, as
// for copy_file. Closed by the destructor if still open.
class WriteFile {
public:
    static Result<WriteFile> create(const std::string& path);
    WriteFile(WriteFile&& other) noexcept;
    WriteFile& operator=(WriteFile&& other) noexcept;
    WriteFile(const WriteFile&) = delete;
    WriteFile& operator=(const WriteFile&) = delete;
    ~WriteFile();

    Status write_all(std::string_view bytes);  // "failed to write whole buffer" on no progress
    Status flush();                            // to the disk (FlushFileBuffers / fsync)
    Status close();

private:
    WriteFile() = default;
    std::intptr_t handle_ = -1;
};

// The full path of the running executable.
std::optional<std::string> current_exe_path();
std::string current_dir();

}  // namespace mv::platform
