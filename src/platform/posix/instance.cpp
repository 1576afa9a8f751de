// Provides: the single-instance guard: an abstract Unix socket named after the user and the data folder.
// Leaves out: guarding across users, machines or network namespaces.
//
// The first start holds the socket's name for its whole life and a thread "instance" accepts second starts.
// A second start sends one frame (argument count, then each argument and the working folder, each as
// a 32-bit little-endian length and its bytes) and waits at most 5 s for a one-byte acknowledgement.
#include "platform/instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "log.h"
#include "platform/fs.h"
#include "platform/shell.h"
#include "platform/thread.h"

namespace mv::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kHandOverLimit = std::chrono::seconds(5);
constexpr std::uint32_t kMaxFrameBytes = 1 << 20;  // far above any command line
constexpr char kAck = 'k';

struct Listener {
    int socket_fd = -1;
    SecondInstanceCallback on_second;
};

// The guard and the listener are one abstract Unix socket whose name is derived from the user and
// the data folder: the kernel frees the name when the process ends however it ends, and nothing in
// the file system can be deleted from under it.
sockaddr_un instance_address(const std::string& data_dir, socklen_t& length) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : data_dir) hash = (hash ^ c) * 1099511628211ull;
    static const char kHex[] = "0123456789abcdef";
    std::string name = std::string(1, '\0') + "mirevolt-instance-" + std::to_string(::getuid()) + "-";
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xF];
    std::memcpy(addr.sun_path, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    return addr;
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string encode_frame(const std::vector<std::string>& args, const std::string& cwd) {
    std::string frame;
    put_u32(frame, static_cast<std::uint32_t>(args.size()));
    for (const std::string& a : args) {
        put_u32(frame, static_cast<std::uint32_t>(a.size()));
        frame += a;
    }
    put_u32(frame, static_cast<std::uint32_t>(cwd.size()));
    frame += cwd;
    return frame;
}

// Reads exactly `n` bytes before `deadline`; false on end of stream, error or time out.
bool read_exact(int fd, char* buf, std::size_t n, Clock::time_point deadline) {
    while (n > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t got = ::recv(fd, buf, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buf += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool read_u32(int fd, std::uint32_t& v, std::uint32_t& budget, Clock::time_point deadline) {
    unsigned char b[4];
    if (budget < 4 || !read_exact(fd, reinterpret_cast<char*>(b), 4, deadline)) return false;
    budget -= 4;
    v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

bool read_text(int fd, std::string& text, std::uint32_t& budget, Clock::time_point deadline) {
    std::uint32_t size = 0;
    if (!read_u32(fd, size, budget, deadline) || size > budget) return false;
    budget -= size;
    text.assign(size, '\0');
    return read_exact(fd, text.data(), size, deadline);
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One second start: its frame, handed to the main thread, then the acknowledgement.
void serve(const Listener& listener, int client) {
    const auto deadline = Clock::now() + kHandOverLimit;
    std::uint32_t budget = kMaxFrameBytes;
    std::uint32_t count = 0;
    std::vector<std::string> args;
    std::string cwd;
    bool ok = read_u32(client, count, budget, deadline) && count <= budget / 4;
    for (std::uint32_t i = 0; ok && i < count; ++i) {
        args.emplace_back();
        ok = read_text(client, args.back(), budget, deadline);
    }
    ok = ok && read_text(client, cwd, budget, deadline);
    if (!ok) return;  // a broken frame is not a second start of this program
    shell::post([cb = listener.on_second, args = std::move(args), cwd = std::move(cwd)]() mutable {
        if (cb) cb(std::move(args), std::move(cwd));
    });
    send_all(client, std::string_view(&kAck, 1), deadline);
}

void listen_loop(const Listener* listener) {
    for (;;) {
        const int client = ::accept4(listener->socket_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED) continue;
            if (err == EBADF || err == EINVAL || err == ENOTSOCK) {
                log_line("instância única: falha ao aceitar conexão: " + os_error_text(err));
                return;
            }
            // Out of descriptors or memory for a moment: try again shortly rather than stop listening.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        serve(*listener, client);
        ::close(client);
    }
}

enum class Claim { won, taken, failed };

// Binds the instance name: won (this start is the first, and listens), taken (another start holds
// it) or failed (no guard at all).
Claim claim_and_listen(const std::string& data_dir, SecondInstanceCallback on_second) {
    socklen_t length = 0;
    const sockaddr_un addr = instance_address(data_dir, length);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_line("instância única: falha ao criar socket: " + os_error_text(errno));
        return Claim::failed;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EADDRINUSE) return Claim::taken;
        log_line("instância única: falha ao reservar o nome: " + os_error_text(err));
        return Claim::failed;
    }
    if (::listen(fd, 8) != 0) {
        // The name stays held by this descriptor, so a second start still finds the first.
        log_line("instância única: falha ao escutar: " + os_error_text(errno));
        return Claim::won;
    }
    auto* listener = new Listener{fd, std::move(on_second)};  // serves for the rest of the process
    if (Status started = spawn_thread("instance", 0, [listener] { listen_loop(listener); }); !started) {
        log_line("instância única: falha ao iniciar thread: " + started.error());
    }
    return Claim::won;
}

// Hands this start's arguments to the first instance. The first may hold the name a moment before
// its socket listens, so refused connections are tried again until the limit.
void hand_over(const std::string& data_dir, const std::vector<std::string>& args, const std::string& cwd) {
    const auto deadline = Clock::now() + kHandOverLimit;
    socklen_t length = 0;
    const sockaddr_un addr = instance_address(data_dir, length);
    const std::string frame = encode_frame(args, cwd);
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        char ack = 0;
        if (send_all(fd, frame, deadline)) (void)read_exact(fd, &ack, 1, deadline);
        ::close(fd);
        return;
    }
}

}  // namespace

InstanceRole claim_single_instance(const std::string& data_dir, const std::vector<std::string>& args,
                                   const std::string& cwd, SecondInstanceCallback on_second) {
    (void)create_dirs(data_dir);
    // Both starts must derive the same name even when data_dir is relative to different working
    // folders.
    const std::string dir = canonical_path(data_dir).value_or(data_dir);
    // Without a guard, running twice beats not running at all.
    if (claim_and_listen(dir, std::move(on_second)) != Claim::taken) return InstanceRole::first;
    hand_over(dir, args, cwd);
    return InstanceRole::second;
}

}  // namespace mv::platform
