// Provides: paths, files and folders on Linux with plain syscalls; every descriptor is opened O_CLOEXEC, every
// folder made 0700 and every file made 0600 (the program's folders hold its token and the user's clips).
// Leaves out: Windows sharing modes (Linux never locks files against delete or rename) and any path conversion.
#include "platform/fs.h"

#include <fcntl.h>

#include <filesystem>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace mv::platform {

const char kPathSep = '/';

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// strerror_r is the GNU variant (returns the text) or the XSI one (fills the buffer): take either.
[[maybe_unused]] const char* strerror_text(char* returned, const char*) { return returned; }
[[maybe_unused]] const char* strerror_text(int returned, const char* buf) {
    return returned == 0 ? buf : "Unknown error";
}

Error os_error(int code) { return make_error(os_error_text(code)); }

// Where the last component starts, ignoring trailing separators; npos for a path of only separators.
struct Split {
    std::string_view parent;
    std::string_view name;
};

Split split_last(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return {{}, {}};  // "" or "/"
    const std::string_view trimmed = path.substr(0, end);
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return {{}, trimmed};
    std::size_t parent_end = slash;
    while (parent_end > 0 && trimmed[parent_end - 1] == '/') --parent_end;
    // "/name": the parent is the root itself.
    std::string_view parent = parent_end == 0 ? trimmed.substr(0, 1) : trimmed.substr(0, parent_end);
    return {parent, trimmed.substr(slash + 1)};
}

int open_retry(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Opens a file to read it whole: a FIFO or a device would block the open or never end, so only a
// regular file is kept (a folder fails as reading it would, with EISDIR). -1 with errno set otherwise.
int open_regular_for_reading(const char* path) {
    const int fd = open_retry(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        err = errno;
    }
    if (err == 0) return fd;
    ::close(fd);
    errno = err;
    return -1;
}

// Opens a file to write into it: only a regular file is kept, as for reading. Opening a FIFO to write
// waits for a reader, so the open itself never waits (a FIFO nobody reads fails with ENXIO), and a
// device is no place for the program's files. A file that exists keeps its mode when written over, so
// one made more open (by an older version) is narrowed to the program's. -1 with errno set otherwise.
int open_regular_for_writing(const char* path, int flags) {
    const int fd = open_retry(path, flags | O_WRONLY | O_NONBLOCK | O_NOCTTY, kFileMode);
    if (fd < 0) return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
    } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        err = errno;
    } else if ((st.st_mode & 07777) != kFileMode) {
        (void)::fchmod(fd, kFileMode);  // someone else's file stays as it is; writing it is still asked for
    }
    if (err == 0) return fd;
    ::close(fd);
    errno = err;
    return -1;
}

// Writes everything, retrying after signals; an error text when the kernel refuses or stalls.
Status write_fd_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) return make_error("failed to write whole buffer");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::string path_join(std::string_view base, std::string_view leaf) {
    if (base.empty()) return std::string(leaf);
    std::size_t end = base.size();
    while (end > 1 && base[end - 1] == '/') --end;
    std::string out(base.substr(0, end));
    std::size_t start = 0;
    while (start < leaf.size() && leaf[start] == '/') ++start;
    if (out.back() != '/') out += '/';
    out.append(leaf.substr(start));
    return out;
}

std::string path_parent(std::string_view path) { return std::string(split_last(path).parent); }

std::string path_file_name(std::string_view path) { return std::string(split_last(path).name); }

std::string os_error_text(int code) {
    char buf[256] = {};
    std::string text = strerror_text(::strerror_r(code, buf, sizeof buf), buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text + " (os error " + std::to_string(code) + ")";
}

int last_os_error() { return errno; }

Status create_dirs(const std::string& path) {
    // The folder itself first, its parents only when they are missing; an existing folder (also one
    // made by someone else meanwhile) is success, anything else in the way is an error.
    if (path.empty() || is_dir(path)) return {};
    if (::mkdir(path.c_str(), kFolderMode) == 0) return {};
    int err = errno;
    if (err == ENOENT) {
        const std::string parent = path_parent(path);
        if (!parent.empty() && parent != path) {
            Status made = create_dirs(parent);
            if (!made) return made;
            if (::mkdir(path.c_str(), kFolderMode) == 0) return {};
            err = errno;
        }
    }
    if (is_dir(path)) return {};
    return os_error(err);
}

bool is_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::uint64_t> file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

Status rename_replace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
    return {};
}

Result<bool> rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    return os_error(errno);
}

std::optional<FileInfo> file_info(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileInfo info;
    info.is_dir = S_ISDIR(st.st_mode);
    info.bytes = static_cast<std::uint64_t>(st.st_size);
    info.modified_100ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10'000'000 + st.st_mtim.tv_nsec / 100;
    return info;
}

Status copy_file(const std::string& from, const std::string& to) {
    // Only a regular file is copied, and checked before anything is created at `to`.
    const int in = open_regular_for_reading(from.c_str());
    if (in < 0) return os_error(errno);
    struct stat src {};
    if (::fstat(in, &src) != 0) {
        const int err = errno;
        ::close(in);
        return os_error(err);
    }
    // Opened without O_TRUNC first: copying a file onto itself must not empty it.
    const int out = open_regular_for_writing(to.c_str(), O_CREAT);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return os_error(err);
    }
    struct stat dst {};
    Status status;
    if (::fstat(out, &dst) != 0) {
        status = os_error(errno);
    } else if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
        status = {};  // same file: already a copy of itself
    } else if (::ftruncate(out, 0) != 0) {
        status = os_error(errno);
    } else {
        char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(in, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                status = os_error(errno);
                break;
            }
            if (n == 0) break;
            status = write_fd_all(out, std::string_view(buf, static_cast<std::size_t>(n)));
            if (!status) break;
        }
    }
    ::close(in);
    if (::close(out) != 0 && status) status = os_error(errno);
    return status;
}

Status make_file_private(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) == kFileMode) return {};
    if (::chmod(path.c_str(), kFileMode) != 0) return os_error(errno);
    return {};
}

Status remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return os_error(errno);
    return {};
}

Status remove_dir_all(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::remove_all(path, ec) == 0 && !ec) return make_error(os_error_text(ENOENT));
    if (ec) return make_error(os_error_text(ec.value()));
    return {};
}

std::optional<std::string> canonical_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

namespace {

// A regular file opened for reading, or -1 with the outcome saying why not.
int open_to_read(const std::string& path, ReadOutcome& outcome) {
    const int fd = open_regular_for_reading(path.c_str());
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) {
            outcome.kind = ReadOutcome::Kind::not_found;
        } else {
            outcome.error = os_error_text(err);
        }
    }
    return fd;
}

}  // namespace

ReadOutcome read_file(const std::string& path) {
    ReadOutcome outcome;
    const int fd = open_to_read(path, outcome);
    if (fd < 0) return outcome;
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            outcome.error = os_error_text(errno);
            outcome.bytes.clear();
            ::close(fd);
            return outcome;
        }
        if (n == 0) break;
        outcome.bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    outcome.kind = ReadOutcome::Kind::ok;
    return outcome;
}

ReadOutcome read_file_part(const std::string& path, std::uint64_t offset, std::size_t length) {
    ReadOutcome outcome;
    const int fd = open_to_read(path, outcome);
    if (fd < 0) return outcome;
    outcome.bytes.resize(length);
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, outcome.bytes.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            outcome.error = os_error_text(errno);
            outcome.bytes.clear();
            ::close(fd);
            return outcome;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    outcome.bytes.resize(got);
    ::close(fd);
    outcome.kind = ReadOutcome::Kind::ok;
    return outcome;
}

bool append_file(const std::string& path, std::string_view bytes) {
    const int fd = open_retry(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, kFileMode);
    if (fd < 0) return false;
    // One write call: with O_APPEND the kernel places the whole line at the end at once, so lines
    // from other threads or processes never interleave inside it. A short write (the disk filling
    // up) is carried on, so that the system names what stopped it.
    int error = 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    errno = error;
    return error == 0;
}

bool truncate_file(const std::string& path, std::uint64_t size) {
    int r;
    do {
        r = ::truncate(path.c_str(), static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

bool is_disk_full_error(int code) { return code == ENOSPC || code == EDQUOT; }

std::optional<std::string> os_error_name(int code) {
    if (is_disk_full_error(code)) return "disco cheio";
    if (code == ENOENT || code == ENOTDIR) return "pasta não encontrada";
    if (code == EACCES || code == EPERM || code == EROFS) return "sem permissão";
    // A file where a folder goes (a clips folder replaced by a file) and a folder where a file goes.
    if (code == EEXIST) return "já existe um arquivo com esse nome";
    if (code == EISDIR) return "há uma pasta com esse nome";
    return std::nullopt;
}

Result<WriteFile> WriteFile::create(const std::string& path) {
    const int fd = open_regular_for_writing(path.c_str(), O_CREAT | O_TRUNC);
    if (fd < 0) return os_error(errno);
    WriteFile file;
    file.handle_ = fd;
    return file;
}

WriteFile::WriteFile(WriteFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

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
    if (handle_ < 0) return os_error(EBADF);
    return write_fd_all(static_cast<int>(handle_), bytes);
}

Status WriteFile::flush() {
    if (handle_ < 0) return os_error(EBADF);
    if (::fsync(static_cast<int>(handle_)) != 0) return os_error(errno);
    return {};
}

Status WriteFile::close() {
    if (handle_ < 0) return {};
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    // No retry on EINTR: Linux has released the descriptor already, and a retry could close
    // a descriptor another thread has just opened.
    if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return {};
}

std::optional<std::string> current_exe_path() {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string current_dir() {
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            buf.resize(std::strlen(buf.c_str()));
            return buf;
        }
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
}

}  // namespace mv::platform
