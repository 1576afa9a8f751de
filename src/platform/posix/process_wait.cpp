// Provides: a watch on any process by its id through a pidfd kept from the start, which turns readable
// when the process ends. Leaves out: kernels without pidfd_open (before 5.3): there the watch cannot wait
// and answers by the id, which a later process may have taken.
#include "platform/process_wait.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/process.h"

namespace mv::platform {

namespace {

class PidfdWatch final : public ProcessWatch {
public:
    PidfdWatch(int fd, bool can_wait) : fd_(fd), can_wait_(can_wait) {}
    ~PidfdWatch() override { ::close(fd_); }
    PidfdWatch(const PidfdWatch&) = delete;
    PidfdWatch& operator=(const PidfdWatch&) = delete;

    bool wait_for_end() override {
        if (!can_wait_) return false;
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        return true;
    }

    bool ended() override {
        pollfd p{fd_, POLLIN, 0};
        int n;
        while ((n = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
        }
        return n > 0;
    }

private:
    int fd_;
    bool can_wait_;
};

class IdWatch final : public ProcessWatch {
public:
    explicit IdWatch(std::uint32_t pid) : pid_(pid) {}
    bool wait_for_end() override { return false; }
    bool ended() override { return !process_exists(pid_); }

private:
    std::uint32_t pid_;
};

}  // namespace

std::unique_ptr<ProcessWatch> watch_process(std::uint32_t pid, WatchRights rights) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return nullptr;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd >= 0) return std::make_unique<PidfdWatch>(fd, rights == WatchRights::wait_or_query);
    if (errno == ENOSYS && process_exists(pid)) return std::make_unique<IdWatch>(pid);
    return nullptr;
}

}  // namespace mv::platform
