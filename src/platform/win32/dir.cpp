// Provides: folder listings through FindFirstFileExW (sizes and last-write times from the listing
// records), the Windows full-path rule, and deletion that clears a read-only mark first.
// Leaves out: short (8.3) names and alternate data streams.
#include "platform/dir.h"

#include <windows.h>

#include "platform/fs.h"
#include "platform/win32/utf16.h"

namespace mv::platform {

namespace {

constexpr std::uint64_t kUnixEpochAsFiletime = 116'444'736'000'000'000ULL;

std::uint64_t unix_seconds_of(const FILETIME& ft) {
    const std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return t < kUnixEpochAsFiletime ? 0 : (t - kUnixEpochAsFiletime) / 10'000'000;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::optional<std::vector<DirEntry>> list_dir(const std::string& folder) {
    const std::wstring pattern = win32::to_wide(path_join(folder, "*"));
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        // An empty folder still lists "." on a normal volume; a root may report no file at all.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<DirEntry>{};
        return std::nullopt;
    }
    std::vector<DirEntry> entries;
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") continue;
        DirEntry entry;
        entry.name = win32::to_utf8(name);
        entry.path = path_join(folder, entry.name);
        entry.bytes = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        entry.modified = unix_seconds_of(data.ftLastWriteTime);
        // Symbolic links and junctions name another place; other reparse points (cloud files) do not.
        entry.link =
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(data.dwReserved0);
        entries.push_back(std::move(entry));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

bool is_link(const std::string& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(win32::to_wide(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(data.dwReserved0);
}

bool is_full_path(std::string_view p) {
    if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) return true;
    const bool letter = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
    return letter && p[1] == ':' && is_sep(p[2]);
}

Status remove_file_even_read_only(const std::string& path) {
    const std::wstring wide = win32::to_wide(path);
    if (DeleteFileW(wide.c_str())) return {};
    const int err = last_os_error();
    const DWORD attrs = GetFileAttributesW(wide.c_str());
    if (err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
        !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        if (SetFileAttributesW(wide.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) {
            if (DeleteFileW(wide.c_str())) return {};
            const int again = last_os_error();
            SetFileAttributesW(wide.c_str(), attrs);
            return make_error(os_error_text(again));
        }
    }
    return make_error(os_error_text(err));
}

}  // namespace mv::platform
