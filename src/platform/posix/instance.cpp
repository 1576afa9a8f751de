// Provides: the single-instance guard: an abstract Unix socket named after the user and the data folder,
// and, when another user's process or one that is not this program holds that name, a lock file and a
// socket inside the data folder (0700, so no one else can take them). Both ends check the other's user.
// Leaves out: guarding across users, machines or network namespaces.
//
// The first start holds the guard for its whole life and a thread "instance" accepts second starts.
// A second start sends one frame (argument count, then each argument and the working folder, each as
// a 32-bit little-endian length and its bytes) and waits at most 5 s for a one-byte acknowledgement. A
// first start that is exiting answers with a refusal instead, and the second start waits for the guard
// to come free (the process has ended) and then runs as the first.
#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <optional>
#include <thread>

#include "log.h"
#include "platform/fs.h"
#include "platform/posix/instance_guard.h"
#include "platform/shell.h"
#include "platform/thread.h"

namespace mv::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kHandOverLimit = std::chrono::seconds(5);
constexpr std::uint32_t kMaxFrameBytes = 1 << 20;  // far above any command line
constexpr char kAck = 'k';
constexpr char kRefusedWhileExiting = 'e';
constexpr auto kExitPoll = std::chrono::milliseconds(100);

// Set once the program's exit has begun; read by the thread "instance".
std::atomic<bool>& exiting() {
    static auto& flag = *new std::atomic<bool>(false);
    return flag;
}

struct Listener {
    int socket_fd = -1;
    SecondInstanceCallback on_second;
};

// The guard and the listener are first one abstract Unix socket whose name is derived from the user
// and the data folder: the kernel frees the name when the process ends however it ends, and nothing in
// the file system can be deleted from under it.
sockaddr_un abstract_address(const std::string& data_dir, socklen_t& length) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = instance_socket_name(data_dir);
    std::memcpy(addr.sun_path, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    return addr;
}

// The socket file in the data folder, reached through the folder's descriptor so that a deep folder
// still fits the address.
sockaddr_un folder_address(int dir_fd, socklen_t& length) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/instance.sock";
    std::memcpy(addr.sun_path, path.data(), path.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return addr;
}

std::optional<uid_t> peer_uid(int fd) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) return std::nullopt;
    return cred.uid;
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
    // A program on its way out would take the start and then end: the start waits for the end instead.
    if (exiting().load()) {
        send_all(client, std::string_view(&kRefusedWhileExiting, 1), deadline);
        return;
    }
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
        // Another user's process learns nothing and hands nothing over.
        if (auto foreign = foreign_peer(peer_uid(client), ::getuid())) {
            log_line("instância única: conexão recusada de " + *foreign);
        } else {
            serve(*listener, client);
        }
        ::close(client);
    }
}

// Listens on a bound guard socket for the rest of the process, on the thread "instance".
void start_listening(int fd, SecondInstanceCallback on_second) {
    if (::listen(fd, 8) != 0) {
        // The guard stays held by this descriptor; a second start that finds no one answering on it
        // runs with the guard in the data folder instead.
        log_line("instância única: falha ao escutar: " + os_error_text(errno));
        return;
    }
    auto* listener = new Listener{fd, std::move(on_second)};  // serves for the rest of the process
    if (Status started = spawn_thread("instance", 0, [listener] { listen_loop(listener); }); !started) {
        log_line("instância única: falha ao iniciar thread: " + started.error());
    }
}

enum class Claim { won, taken, failed };

// Binds the abstract name: won (this start is the first, and listens), taken (another process holds
// it) or failed (no guard at all).
Claim claim_abstract(const std::string& data_dir, SecondInstanceCallback& on_second) {
    socklen_t length = 0;
    const sockaddr_un addr = abstract_address(data_dir, length);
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
    start_listening(fd, std::move(on_second));
    return Claim::won;
}

// Whether the process behind the guard took this start's arguments, or refused them because it is
// exiting; when neither, what it is.
struct HandOver {
    bool handed = false;
    bool refused = false;
    std::string holder;
};

// Hands this start's arguments to the process behind the guard. The first may hold the guard a
// moment before its socket listens, so refused connections are tried again until the limit; only a
// process of this user that acknowledges the frame is the first instance.
HandOver hand_over(const sockaddr_un& addr, socklen_t length, const std::vector<std::string>& args,
                   const std::string& cwd) {
    const auto deadline = Clock::now() + kHandOverLimit;
    const std::string frame = encode_frame(args, cwd);
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return {false, false, "um socket que não se pode abrir (" + os_error_text(errno) + ")"};
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (auto foreign = foreign_peer(peer_uid(fd), ::getuid())) {
            ::close(fd);
            return {false, false, *foreign};
        }
        char ack = 0;
        const bool acknowledged = send_all(fd, frame, deadline) && read_exact(fd, &ack, 1, deadline) && ack == kAck;
        ::close(fd);
        if (acknowledged) return {true, false, {}};
        if (ack == kRefusedWhileExiting) return {false, true, {}};
        return {false, false, "um processo que não é o Mirevolt"};
    }
    return {false, false, "um processo que não atende"};
}

// The guard inside the data folder, for when the abstract name is held by a process that is not a
// first start of this user: a lock file held for the process's life and a socket beside it. Only this
// user can reach the folder.
// One try at the data folder's lock; nothing while its holder is exiting and refuses the hand-over.
std::optional<InstanceRole> try_claim_in_folder(const std::string& data_dir, const std::vector<std::string>& args,
                                                const std::string& cwd, SecondInstanceCallback& on_second) {
    const int dir_fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (dir_fd < 0 || ::fstat(dir_fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        log_line("instância única: a pasta " + data_dir + " não é só deste usuário; iniciando sem guarda");
        if (dir_fd >= 0) ::close(dir_fd);
        return InstanceRole::first;
    }
    // The descriptors stay open, and the lock held, until the process ends.
    const int lock_fd = ::openat(dir_fd, "instance.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        log_line("instância única: falha ao abrir a trava em " + data_dir + ": " + os_error_text(errno) +
                 "; iniciando sem guarda");
        ::close(dir_fd);
        return InstanceRole::first;
    }
    int locked;
    do {
        locked = ::flock(lock_fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    socklen_t length = 0;
    const sockaddr_un addr = folder_address(dir_fd, length);
    if (locked == 0) {
        // Only the holder of the lock gets here, so a socket file left behind is stale.
        ::unlinkat(dir_fd, "instance.sock", 0);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
            log_line("instância única: falha ao escutar em " + data_dir + ": " + os_error_text(errno));
            if (fd >= 0) ::close(fd);
            return InstanceRole::first;
        }
        start_listening(fd, std::move(on_second));
        return InstanceRole::first;
    }
    const int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) {
        log_line("instância única: falha ao travar " + data_dir + ": " + os_error_text(err) + "; iniciando sem guarda");
        ::close(dir_fd);
        return InstanceRole::first;
    }
    const HandOver handed = hand_over(addr, length, args, cwd);
    ::close(dir_fd);
    if (handed.refused) return std::nullopt;
    if (!handed.handed) log_line("instância única: a trava em " + data_dir + " está com " + handed.holder);
    return InstanceRole::second;
}

InstanceRole claim_in_folder(const std::string& data_dir, const std::vector<std::string>& args,
                             const std::string& cwd, SecondInstanceCallback on_second) {
    for (;;) {
        if (auto role = try_claim_in_folder(data_dir, args, cwd, on_second)) return *role;
        // The holder is exiting: the lock comes free when it has ended.
        std::this_thread::sleep_for(kExitPoll);
    }
}

}  // namespace

void refuse_hand_overs(std::function<std::uint64_t()> exit_progress) {
    (void)exit_progress;  // a start made meanwhile waits for the end however long it takes
    exiting().store(true);
}

std::string instance_socket_name(const std::string& data_dir) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : data_dir) hash = (hash ^ c) * 1099511628211ull;
    static const char kHex[] = "0123456789abcdef";
    std::string name = std::string(1, '\0') + "mirevolt-instance-" + std::to_string(::getuid()) + "-";
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xF];
    return name;
}

std::optional<std::string> foreign_peer(std::optional<uid_t> peer_uid, uid_t own_uid) {
    if (!peer_uid) return std::string("um processo de usuário desconhecido");
    if (*peer_uid != own_uid) return "um processo de outro usuário (uid " + std::to_string(*peer_uid) + ")";
    return std::nullopt;
}

InstanceRole claim_single_instance(const std::string& data_dir, const std::vector<std::string>& args,
                                   const std::string& cwd, SecondInstanceCallback on_second, std::string* why,
                                   const std::string& waiting_notice) {
    (void)why;  // this guard always ends as the first or the second start
    (void)waiting_notice;  // no window to show it in
    (void)create_dirs(data_dir);
    // Both starts must derive the same name even when data_dir is relative to different working
    // folders.
    const std::string dir = canonical_path(data_dir).value_or(data_dir);
    socklen_t length = 0;
    const sockaddr_un addr = abstract_address(dir, length);
    HandOver handed;
    for (;;) {
        // Without a guard, running twice beats not running at all.
        if (claim_abstract(dir, on_second) != Claim::taken) return InstanceRole::first;
        handed = hand_over(addr, length, args, cwd);
        if (handed.handed) return InstanceRole::second;
        if (!handed.refused) break;
        // The first is exiting: the kernel frees the name when it has ended.
        std::this_thread::sleep_for(kExitPoll);
    }
    // Someone else holds the name: never hand this start's command line to it, nor give up for it.
    log_line("instância única: o nome @" + instance_socket_name(dir).substr(1) + " está com " + handed.holder +
             "; recusado, usando a trava na pasta de dados");
    return claim_in_folder(dir, args, cwd, std::move(on_second));
}

}  // namespace mv::platform
