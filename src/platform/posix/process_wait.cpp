// Provides: waiting for any process's end by its id, through a pidfd, which turns readable when it ends.
// Leaves out: kernels without pidfd_open (before 5.3): there the wait is refused and the caller polls.
#include "platform/process_wait.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace mv::platform {

bool wait_for_process_end(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return true;
}

}  // namespace mv::platform
