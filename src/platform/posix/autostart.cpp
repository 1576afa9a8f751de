// Provides: start at logon as a stand-in file "autostart" in the data folder holding the registered command line.
// Leaves out: any real desktop autostart entry; nothing on Linux reads the file.
#include "platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace mv::platform {

namespace {

std::string autostart_file(const AutostartEntry& entry) { return path_join(entry.data_dir, "autostart"); }

}  // namespace

Status autostart_enable(const AutostartEntry& entry) {
    if (Status made = create_dirs(entry.data_dir); !made) return made;
    auto file = WriteFile::create(autostart_file(entry));
    if (!file) return make_error(file.error());
    if (Status written = file->write_all(autostart_command(entry)); !written) return written;
    return file->close();
}

Status autostart_disable(const AutostartEntry& entry) {
    if (::unlink(autostart_file(entry).c_str()) == 0 || errno == ENOENT) return {};
    return make_error(os_error_text(errno));
}

Result<bool> autostart_is_enabled(const AutostartEntry& entry) {
    struct stat st {};
    if (::stat(autostart_file(entry).c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return make_error(os_error_text(errno));
}

}  // namespace mv::platform
