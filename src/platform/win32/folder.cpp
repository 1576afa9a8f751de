// Provides: folder listings through FindFirstFileExW, CREATE_NEW creation, MoveFileExW without the
// replace flag, recursive removal, GetSystemTimePreciseAsFileTime and GetLocalTime.
// Leaves out: paths longer than MAX_PATH; reparse points are removed as entries, never followed.
#include "platform/folder.h"

#include <windows.h>

#include "platform/fs.h"
#include "platform/win32/utf16.h"

namespace mv::platform {

using win32::to_utf8;
using win32::to_wide;

namespace {

// Joins FILETIME's two 32-bit halves into one count of 100 ns ticks since 1601; high 1, low 5
// gives 4294967301. list_folder, modified_time and system_time_now all use it, so their values
// compare directly.
std::uint64_t ticks(const FILETIME& ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Must run straight after the failing call, before anything else can overwrite the thread's last
// error.
Status last_error_status() { return make_error(os_error_text(last_os_error())); }

}  // namespace

// Entries carry bare names, not full paths, in the order the system returns them; "." and ".." are
// dropped.
std::optional<std::vector<FolderEntry>> list_folder(const std::string& path) {
    // "C:\clips" becomes the search pattern "C:\clips\*", which matches every entry.
    const std::wstring pattern = to_wide(path_join(path, "*"));
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        // An empty folder has no entry at all; only a folder that cannot be read is an answer of none.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<FolderEntry>{};
        return std::nullopt;
    }
    std::vector<FolderEntry> out;
    // A do-while, because FindFirstFileExW already filled data with the first entry. The loop ends
    // once FindNextFileW returns false.
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        out.push_back({to_utf8(name), size, ticks(data.ftLastWriteTime),
                       (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(h, &data));
    FindClose(h);
    return out;
}

std::optional<std::uint64_t> modified_time(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(to_wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return ticks(data.ftLastWriteTime);
}

// CREATE_NEW fails when the file already exists, so success means this call made it. The new file
// is left empty and closed.
Status create_new_file(const std::string& path) {
    HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error_status();
    CloseHandle(h);
    return {};
}

// With no flags, the move fails when to already exists, and for a file on another volume, because
// copying is not allowed.
Status move_no_replace(const std::string& from, const std::string& to) {
    if (MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), 0)) return {};
    return last_error_status();
}

Status remove_empty_folder(const std::string& path) {
    if (!RemoveDirectoryW(to_wide(path).c_str())) return last_error_status();
    return {};
}

// Contents go first, depth first; a child's failure is ignored, and the final RemoveDirectoryW
// reports it if the folder is not empty. A folder that is a reparse point skips the listing and
// goes straight to removal.
Status remove_tree(const std::string& path) {
    const std::wstring wpath = to_wide(path);
    const DWORD attrs = GetFileAttributesW(wpath.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return last_error_status();
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (auto entries = list_folder(path)) {
            for (const auto& e : *entries) (void)remove_tree(path_join(path, e.name));
        }
        if (!RemoveDirectoryW(wpath.c_str())) return last_error_status();
        return {};
    }
    // DeleteFileW refuses read-only files, so that attribute is cleared first.
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wpath.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    // A directory reparse point reaches this line and is removed as an entry with
    // RemoveDirectoryW; the folder it points to is left alone.
    const BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wpath.c_str()) : DeleteFileW(wpath.c_str());
    if (!ok) return last_error_status();
    return {};
}

// Uses the same 1601 tick scale as modified_time, so the two can be subtracted.
std::uint64_t system_time_now() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    return ticks(ft);
}

// Fields follow the local clock, time zone and daylight saving included.
LocalTime local_time_now() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

}  // namespace mv::platform
