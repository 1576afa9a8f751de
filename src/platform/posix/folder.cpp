// Provides: folder listings through readdir and stat, O_EXCL creation, renameat2 without replacing
// (link and unlink where the file system refuses it), recursive removal, the realtime and local clocks.
// Leaves out: Windows file attributes; names are the system's bytes, not checked as UTF-8.
#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace mv::platform {

namespace {

constexpr std::uint64_t kUnixToFileTime = 11'644'473'600ULL;

std::uint64_t to_file_time(const timespec& t) {
    return (static_cast<std::uint64_t>(t.tv_sec) + kUnixToFileTime) * kTicksPerSecond +
           static_cast<std::uint64_t>(t.tv_nsec) / 100;
}

Status errno_status() { return make_error(os_error_text(errno)); }

}  // namespace

std::optional<std::vector<FolderEntry>> list_folder(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return std::nullopt;
    std::vector<FolderEntry> out;
    while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::fstatat(::dirfd(dir), d->d_name, &st, 0) != 0) continue;
        out.push_back({name, static_cast<std::uint64_t>(st.st_size), to_file_time(st.st_mtim),
                       S_ISDIR(st.st_mode)});
    }
    ::closedir(dir);
    return out;
}

std::optional<std::uint64_t> modified_time(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return to_file_time(st.st_mtim);
}

Status create_new_file(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno_status();
    ::close(fd);
    return {};
}

Status move_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return errno_status();
    // File systems without the flag: a hard link fails on an existing name, as the move must.
    if (::link(from.c_str(), to.c_str()) != 0) return errno_status();
    ::unlink(from.c_str());
    return {};
}

Status remove_empty_folder(const std::string& path) {
    if (::rmdir(path.c_str()) != 0) return errno_status();
    return {};
}

Status remove_tree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno_status();
    if (S_ISDIR(st.st_mode)) {
        if (auto entries = list_folder(path)) {
            for (const auto& e : *entries) (void)remove_tree(path_join(path, e.name));
        }
        if (::rmdir(path.c_str()) != 0) return errno_status();
        return {};
    }
    if (::unlink(path.c_str()) != 0) return errno_status();
    return {};
}

std::uint64_t system_time_now() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    if (t.tv_sec < 0) return 0;
    return to_file_time(t);
}

LocalTime local_time_now() {
    const time_t now = ::time(nullptr);
    struct tm tm{};
    ::localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace mv::platform
