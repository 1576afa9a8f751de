// Provides: folder listings through readdir with one stat per entry (links followed), the "/" rule for
// full paths, and plain unlink. Leaves out: read-only marks, which Linux does not put on files.
#include "platform/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs.h"
#include "util/utf8.h"

namespace mv::platform {

std::optional<std::vector<DirEntry>> list_dir(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::vector<DirEntry> entries;
    const int fd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, 0) != 0) continue;
        DirEntry entry;
        // The name is text for the page; the path keeps the bytes, so the entry stays reachable.
        entry.name = to_valid_utf8(e->d_name);
        entry.path = path_join(folder, e->d_name);
        entry.bytes = static_cast<std::uint64_t>(st.st_size);
        entry.modified = st.st_mtime > 0 ? static_cast<std::uint64_t>(st.st_mtime) : 0;
        struct stat own {};
        entry.link = e->d_type == DT_LNK ||
                     (e->d_type == DT_UNKNOWN && ::fstatat(fd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(own.st_mode));
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

bool is_link(const std::string& path) {
    struct stat own {};
    return ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
}

bool is_full_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

Status remove_file_even_read_only(const std::string& path) { return remove_file(path); }

}  // namespace mv::platform
