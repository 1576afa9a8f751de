// Provides: files and folders through the W functions only, so any user folder name works.
// Leaves out: paths longer than MAX_PATH without the "\\?\" prefix, as the system does by default.
#include "platform/fs.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <vector>

#include "platform/win32/system_message.h"
#include "platform/win32/utf16.h"

namespace mv::platform {

using win32::to_utf8;
using win32::to_utf8_strict;
using win32::to_wide;

// Added by path_join only when base does not already end in a separator; input accepts both '\\'
// and '/'.
const char kPathSep = '\\';

namespace {

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Length of the root that a path cannot be cut above: "C:\", "C:", "\\server\share\", "\".
std::size_t root_len(std::string_view p) {
    // UNC: skip the server and share names, each with its trailing separator. For "\\srv\share\a",
    // i moves 2→5→6 and then 6→11→12, so the root is "\\srv\share\".
    if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
        std::size_t i = 2;
        for (int part = 0; part < 2; ++part) {
            while (i < p.size() && !is_sep(p[i])) ++i;
            if (i < p.size()) ++i;
        }
        return i;
    }
    // "C:\x" has root 3; a drive-relative "C:x" has root 2.
    if (p.size() >= 2 && p[1] == ':') return p.size() >= 3 && is_sep(p[2]) ? 3 : 2;
    // "\x" has root 1; a relative path has root 0.
    if (!p.empty() && is_sep(p[0])) return 1;
    return 0;
}

// Returns a handle the caller must close. Without FILE_FLAG_OPEN_REPARSE_POINT, opening follows
// links to their target.
HANDLE open_for_query(const std::wstring& wpath) {
    // Backup semantics opens folders too; no access right is asked, so no sharing conflict arises.
    return CreateFileW(wpath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The attributes of the file a path leads to, links followed.
std::optional<DWORD> target_attributes(const std::string& path) {
    const std::wstring wpath = to_wide(path);
    const DWORD attrs = GetFileAttributesW(wpath.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    // Plain entries need no open. For a link, GetFileAttributesW describes the link itself, so the
    // target is opened and queried instead.
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return attrs;
    HANDLE h = open_for_query(wpath);
    // A dangling link cannot be opened and so counts as not existing.
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return info.dwFileAttributes;
}

Status last_error_status() { return make_error(os_error_text(last_os_error())); }

}  // namespace

// Leading separators are stripped from leaf so it never restarts at the root; an empty base
// returns leaf as it is. "C:\clips\\" + "\a.mp4" becomes "C:\clips\" + "a.mp4", giving
// "C:\clips\a.mp4".
std::string path_join(std::string_view base, std::string_view leaf) {
    if (base.empty()) return std::string(leaf);
    while (!leaf.empty() && is_sep(leaf.front())) leaf.remove_prefix(1);
    // Extra separators at the end of base go; the one kept is base's own, '/' or '\\'.
    const std::size_t root = root_len(base);
    while (base.size() > root && is_sep(base.back()) && is_sep(base[base.size() - 2])) base.remove_suffix(1);
    std::string out(base);
    if (!is_sep(out.back())) out += kPathSep;
    out += leaf;
    return out;
}

// Trailing separators are ignored. "C:\a\b\" gives "C:\a", "C:\a" gives "C:\", "a\b" gives "a",
// and a bare root, a single name or an empty path gives "".
std::string path_parent(std::string_view path) {
    const std::size_t root = root_len(path);
    std::size_t end = path.size();
    while (end > root && is_sep(path[end - 1])) --end;
    if (end <= root) return {};
    std::size_t i = end;
    while (i > root && !is_sep(path[i - 1])) --i;
    if (i == root) return std::string(path.substr(0, root));
    // j steps back over a run of separators before the last name, so "C:\a\\b" gives "C:\a", but
    // it never goes below the root.
    std::size_t j = i - 1;
    while (j > root && is_sep(path[j - 1])) --j;
    return std::string(path.substr(0, j > root ? j : root));
}

// Returns the last name, trailing separators ignored: "C:\a\b.mp4\" gives "b.mp4", and a bare root
// gives "".
std::string path_file_name(std::string_view path) {
    const std::size_t root = root_len(path);
    std::size_t end = path.size();
    while (end > root && is_sep(path[end - 1])) --end;
    std::size_t i = end;
    while (i > root && !is_sep(path[i - 1])) --i;
    return std::string(path.substr(i, end - i));
}

// code is a Win32 error or an HRESULT. As an int, -2147467259 is 0x80004005 as a DWORD and is
// printed in that form.
std::string os_error_text(int code) {
    std::string text = win32::system_message(static_cast<DWORD>(code));
    if (text.empty()) text = "unknown error";
    // Some calls leave an HRESULT as their last error (Shell_NotifyIconW): read as a signed number it is
    // meaningless, its documented form is hexadecimal.
    if (code < 0) {
        // 16 bytes hold "0x", eight hex digits and the NUL.
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(code)));
        return text + " (os error " + hex + ")";
    }
    return text + " (os error " + std::to_string(code) + ")";
}

int last_os_error() { return static_cast<int>(GetLastError()); }

// Creates missing ancestors top-down by recursion, which ends at the root, where path_parent
// returns "". A folder already present counts as success.
Status create_dirs(const std::string& path) {
    if (path.empty() || is_dir(path)) return {};
    const std::string parent = path_parent(path);
    if (!parent.empty() && parent != path) {
        if (auto st = create_dirs(parent); !st) return st;
    }
    if (CreateDirectoryW(to_wide(path).c_str(), nullptr)) return {};
    const int err = last_os_error();
    // ERROR_ALREADY_EXISTS is success only when a folder now stands there, for example one created
    // in between by another process. A file with that name stays an error.
    if (err == ERROR_ALREADY_EXISTS && is_dir(path)) return {};
    return make_error(os_error_text(err));
}

// Both tests follow links, so a dangling link is neither a file nor a folder.
bool is_file(const std::string& path) {
    auto attrs = target_attributes(path);
    return attrs && !(*attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_dir(const std::string& path) {
    auto attrs = target_attributes(path);
    return attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const std::string& path) { return target_attributes(path).has_value(); }

// Queried through a handle, so a link reports its target's size.
std::optional<std::uint64_t> file_size(const std::string& path) {
    HANDLE h = open_for_query(to_wide(path));
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    LARGE_INTEGER size;
    const BOOL ok = GetFileSizeEx(h, &size);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

// Replaces an existing destination.
Status rename_replace(const std::string& from, const std::string& to) {
    if (MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    return last_error_status();
}

// Returns false when the destination exists, kept apart from real errors; MoveFileExW may report
// either of the two codes.
Result<bool> rename_no_replace(const std::string& from, const std::string& to) {
    if (MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), 0)) return true;
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
    return make_error(os_error_text(static_cast<int>(err)));
}

// modified_100ns counts from the Unix epoch, so a write time before 1970 comes out negative.
std::optional<FileInfo> file_info(const std::string& path) {
    HANDLE h = open_for_query(to_wide(path));
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION data;
    const BOOL ok = GetFileInformationByHandle(h, &data);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    FileInfo info;
    info.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.bytes = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime);
    info.modified_100ns = ticks - 116444736000000000LL;  // 1601 to 1970
    return info;
}

// FALSE lets the copy overwrite an existing destination.
Status copy_file(const std::string& from, const std::string& to) {
    if (CopyFileW(to_wide(from).c_str(), to_wide(to).c_str(), FALSE)) return {};
    return last_error_status();
}

// Files take the access of the folder they are made in; nothing differs between old and new ones.
Status make_file_private(const std::string&) { return {}; }

// Removes files only: DeleteFileW fails on folders and on read-only files.
Status remove_file(const std::string& path) {
    if (DeleteFileW(to_wide(path).c_str())) return {};
    return last_error_status();
}

Status remove_dir_all(const std::string& path) {
    std::error_code ec;
    // remove_all returns how many entries it removed; 0 with no error means nothing was there,
    // which is reported as path not found.
    if (std::filesystem::remove_all(std::filesystem::path(to_wide(path)), ec) == 0 && !ec) {
        return make_error(os_error_text(ERROR_PATH_NOT_FOUND));
    }
    if (ec) return make_error(os_error_text(ec.value()));
    return {};
}

// Resolves links and normalises the name through an open handle. Returns nullopt when the path
// cannot be opened or the result is not valid UTF-16.
std::optional<std::string> canonical_path(const std::string& path) {
    HANDLE h = open_for_query(to_wide(path));
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<wchar_t> buf(MAX_PATH + 1);
    DWORD n = 0;
    for (;;) {
        n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        // When the buffer is large enough, n is the length without the NUL and so below
        // buf.size().
        if (n < buf.size()) break;
        buf.resize(n + 1);  // too small: n is the size needed, NUL included
    }
    CloseHandle(h);
    if (n == 0) return std::nullopt;
    std::wstring full(buf.data(), n);
    // "\\?\C:\dir" -> "C:\dir"; "\\?\UNC\server\share" -> "\\server\share".
    const std::wstring_view unc = L"\\\\?\\UNC\\";
    const std::wstring_view verbatim = L"\\\\?\\";
    // The UNC prefix is tested first because it begins with the plain verbatim prefix, which would
    // otherwise match and leave "UNC\" behind.
    if (full.compare(0, unc.size(), unc) == 0) {
        full = L"\\\\" + full.substr(unc.size());
    } else if (full.compare(0, verbatim.size(), verbatim) == 0) {
        full = full.substr(verbatim.size());
    }
    return to_utf8_strict(full);
}

namespace {

// A file opened for reading, sharing everything, or INVALID_HANDLE_VALUE with the outcome saying why not.
HANDLE open_to_read(const std::string& path, ReadOutcome& out) {
    // Sharing everything lets the file be read while other processes write, rename or delete it.
    HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const int err = last_os_error();
        // A missing file or folder is not_found without text; any other failure is failed, with
        // the system's message.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
            out.kind = ReadOutcome::Kind::not_found;
        } else {
            out.kind = ReadOutcome::Kind::failed;
            out.error = os_error_text(err);
        }
    }
    return h;
}

}  // namespace

// Reads until ReadFile returns 0 bytes, so the size only sizes reserve. On a read error the
// partial bytes are cleared, so failed never carries data.
ReadOutcome read_file(const std::string& path) {
    ReadOutcome out;
    HANDLE h = open_to_read(path, out);
    if (h == INVALID_HANDLE_VALUE) return out;
    LARGE_INTEGER size;
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0) out.bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
            out.kind = ReadOutcome::Kind::failed;
            out.error = os_error_text(last_os_error());
            out.bytes.clear();
            CloseHandle(h);
            return out;
        }
        if (got == 0) break;
        out.bytes.append(buf, got);
    }
    CloseHandle(h);
    out.kind = ReadOutcome::Kind::ok;
    return out;
}

// A short file yields fewer bytes: 100 bytes, offset 90, length 20 gives 10. An offset past the
// end succeeds with no bytes.
ReadOutcome read_file_part(const std::string& path, std::uint64_t offset, std::size_t length) {
    ReadOutcome out;
    HANDLE h = open_to_read(path, out);
    if (h == INVALID_HANDLE_VALUE) return out;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) {
        out.kind = ReadOutcome::Kind::failed;
        out.error = os_error_text(last_os_error());
        CloseHandle(h);
        return out;
    }
    out.bytes.resize(length);
    std::size_t got = 0;
    while (got < length) {
        DWORD n = 0;
        // ReadFile takes a DWORD count, so reads go in pieces of at most 1 << 20 = 1048576 bytes.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - got, 1u << 20));
        if (!ReadFile(h, out.bytes.data() + got, want, &n, nullptr)) {
            out.kind = ReadOutcome::Kind::failed;
            out.error = os_error_text(last_os_error());
            out.bytes.clear();
            CloseHandle(h);
            return out;
        }
        if (n == 0) break;
        got += n;
    }
    out.bytes.resize(got);
    CloseHandle(h);
    out.kind = ReadOutcome::Kind::ok;
    return out;
}

// Creates the file if missing (OPEN_ALWAYS). On failure the reason is left in the thread's last
// error for last_os_error to read.
bool append_file(const std::string& path, std::string_view bytes) {
    if (bytes.size() > MAXDWORD) return false;
    // Append-only access makes every write land at the end, even with other writers.
    HANDLE h = CreateFileW(to_wide(path).c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // A short write (the disk filling up) is carried on, so that the system names what stopped it.
    DWORD error = 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)) {
            error = GetLastError();
            break;
        }
        // A write that reports success but moves nothing is given ERROR_WRITE_FAULT, so the loop
        // ends and the caller sees a failure.
        if (written == 0) {
            error = ERROR_WRITE_FAULT;
            break;
        }
        done += written;
    }
    CloseHandle(h);
    // CloseHandle may change the last error, so the write's error is saved and set again
    // afterwards.
    SetLastError(error);
    return error == 0;
}

// Sets the length to size at the file pointer; a size beyond the current end makes the file
// longer. The last error is kept across CloseHandle, as in append_file.
bool truncate_file(const std::string& path, std::uint64_t size) {
    HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    const bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    const DWORD error = ok ? 0 : GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return ok;
}

bool is_disk_full_error(int code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

// Short user-facing names for a few codes; nullopt for the rest, where callers can fall back to
// os_error_text.
std::optional<std::string> os_error_name(int code) {
    if (is_disk_full_error(code)) return "disco cheio";
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_DRIVE) {
        return "pasta não encontrada";
    }
    if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT || code == ERROR_SHARING_VIOLATION) {
        return "sem permissão";
    }
    // A file where a folder goes (a clips folder replaced by a file).
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return "já existe um arquivo com esse nome";
    return std::nullopt;
}

// ---- WriteFile ----

namespace {
// handle_ stores the HANDLE as an integer; -1 marks a WriteFile with no open file.
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

// CREATE_ALWAYS empties an existing file or creates a new one.
Result<WriteFile> WriteFile::create(const std::string& path) {
    HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return make_error(os_error_text(last_os_error()));
    WriteFile file;
    file.handle_ = reinterpret_cast<std::intptr_t>(h);
    return file;
}

// The source is left at -1 so its destructor closes nothing.
WriteFile::WriteFile(WriteFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

// The current file is closed first, its close error discarded, before taking over other's handle.
WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

WriteFile::~WriteFile() { (void)close(); }

Status WriteFile::write_all(std::string_view bytes) {
    if (handle_ == -1) return make_error(os_error_text(ERROR_INVALID_HANDLE));
    while (!bytes.empty()) {
        // WriteFile takes a DWORD count, so writes go in pieces of at most 1 << 30 bytes; a write
        // of 0 bytes ends the loop with an error instead of repeating.
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr)) return last_error_status();
        if (written == 0) return make_error("failed to write whole buffer");
        bytes.remove_prefix(written);
    }
    return {};
}

Status WriteFile::flush() {
    if (handle_ == -1) return make_error(os_error_text(ERROR_INVALID_HANDLE));
    if (FlushFileBuffers(as_handle(handle_))) return {};
    return last_error_status();
}

// handle_ is reset before CloseHandle, so a later close or the destructor never closes the same
// handle twice, even when CloseHandle fails.
Status WriteFile::close() {
    if (handle_ == -1) return {};
    HANDLE h = as_handle(handle_);
    handle_ = -1;
    if (CloseHandle(h)) return {};
    return last_error_status();
}

// A truncated path makes GetModuleFileNameW return the full buffer size, so n < buf.size() means
// the whole path fit; otherwise the buffer doubles, 260 to 520 and on.
std::optional<std::string> current_exe_path() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::nullopt;
        if (n < buf.size()) return to_utf8_strict(std::wstring_view(buf.data(), n));
        buf.resize(buf.size() * 2);  // truncated: try again with room to spare
    }
}

// The first call returns the size needed, NUL included. If the second returns that much or more,
// the directory changed in between, and "" is returned.
std::string current_dir() {
    const DWORD need = GetCurrentDirectoryW(0, nullptr);
    if (need == 0) return {};
    std::vector<wchar_t> buf(need);
    const DWORD n = GetCurrentDirectoryW(need, buf.data());
    if (n == 0 || n >= need) return {};
    return to_utf8(std::wstring_view(buf.data(), n));
}

}  // namespace mv::platform
