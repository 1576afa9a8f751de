#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include "log.h"
#include "platform/fs.h"
#include "platform/instance.h"
#include "platform/posix/instance_guard.h"
#include "platform/shell.h"
#include "support/test_support.h"

namespace mv::platform {
namespace {

// The name belongs to the socket, so a second claim from this same process finds it taken exactly
// as a second process would, and goes through the socket to the first.
TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
    struct Case {
        const char* name;
        std::size_t depth;  // nested folders to make the path long
        bool delete_folder;  // the data folder is removed while the first start runs
    } cases[] = {
        {"data folder deleted from under the first start", 0, true},
        {"folder deeper than a socket path could be", 6, false},
    };
    for (const Case& c : cases) {
        test::TempDir tmp;
        std::string data_dir = tmp.file("Local");
        for (std::size_t i = 0; i < c.depth; ++i) data_dir = path_join(data_dir, std::string(20, 'd'));
        data_dir = path_join(data_dir, "Mirevolt");
        std::vector<std::vector<std::string>> calls;
        std::string seen_cwd;
        InstanceRole first = claim_single_instance(data_dir, {"mirevolt"}, "/home/first",
                                                   [&](std::vector<std::string> args, std::string cwd) {
                                                       calls.push_back(std::move(args));
                                                       seen_cwd = std::move(cwd);
                                                   });
        ASSERT_EQ(first, InstanceRole::first) << c.name;
        if (c.delete_folder) {
            ASSERT_TRUE(remove_dir_all(tmp.file("Local")).ok());
            ASSERT_FALSE(exists(data_dir));
        }

        const std::vector<std::string> args = {"mirevolt", "--minimized", "", "Jogo \xC3\x81udio"};
        InstanceRole second = claim_single_instance(data_dir, args, "/home/second w\xC3\xA1",
                                                    [](std::vector<std::string>, std::string) {
                                                        ADD_FAILURE() << "a second start never gets the callback";
                                                    });
        EXPECT_EQ(second, InstanceRole::second) << c.name;
        EXPECT_TRUE(calls.empty()) << "the callback runs only inside the loop";

        // The callback was posted before the loop; the exit request comes after it.
        shell::Handlers h;
        h.on_start = [] {
            shell::request_exit(0);
            return Status{};
        };
        EXPECT_EQ(shell::run(h), 0);
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0], args) << c.name;
        EXPECT_EQ(seen_cwd, "/home/second w\xC3\xA1") << c.name;
    }
}

using namespace std::chrono_literals;

// Runs the shell loop until the posted second-start callbacks have run; the arguments they carried.
std::vector<std::vector<std::string>> delivered(std::vector<std::vector<std::string>>& calls) {
    shell::Handlers h;
    h.on_start = [] {
        shell::request_exit(0);
        return Status{};
    };
    EXPECT_EQ(shell::run(h), 0);
    return std::exchange(calls, {});
}

sockaddr_un abstract(const std::string& name, socklen_t& length) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    return addr;
}

TEST(SingleInstance, OnlyAProcessOfThisUserIsTalkedTo) {
    struct Case {
        std::optional<uid_t> peer;
        uid_t own;
        std::optional<std::string> refused;
    } cases[] = {
        {1000, 1000, std::nullopt},
        {0, 0, std::nullopt},
        {1001, 1000, "um processo de outro usuário (uid 1001)"},
        {0, 1000, "um processo de outro usuário (uid 0)"},  // root is not this user either
        {1000, 0, "um processo de outro usuário (uid 1000)"},
        {std::nullopt, 1000, "um processo de usuário desconhecido"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foreign_peer(c.peer, c.own), c.refused) << (c.peer ? *c.peer : -1) << " / " << c.own;
    }
}

// Something of this user that holds the guard's name but is no first start: it answers wrongly,
// never answers, or never listens.
class Squatter {
public:
    enum class Mode { answers_wrongly, silent, not_listening };
    Squatter(const std::string& name, Mode mode) {
        socklen_t length = 0;
        const sockaddr_un addr = abstract(name, length);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), length), 0);
        if (mode == Mode::not_listening) return;
        EXPECT_EQ(::listen(fd_, 8), 0);
        thread_ = std::thread([this, mode] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) continue;
                if (mode == Mode::silent) {
                    held_.push_back(client);
                    continue;
                }
                char buf[4096];
                (void)::recv(client, buf, sizeof buf, 0);
                (void)::send(client, "x", 1, MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    ~Squatter() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : held_) ::close(fd);
        ::close(fd_);
    }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> held_;
};

// A process that is no first start of this user and holds the name is refused and logged; the start
// goes on as the first with the guard in its own data folder, where later starts find it.
TEST(SingleInstance, ASquattedNameIsRefusedAndTheDataFolderGuardsInstead) {
    struct Case {
        const char* name;
        Squatter::Mode mode;
        const char* holder;
    } cases[] = {
        {"answers wrongly", Squatter::Mode::answers_wrongly, "um processo que não é o Mirevolt"},
        {"never answers", Squatter::Mode::silent, "um processo que não é o Mirevolt"},
        {"never listens", Squatter::Mode::not_listening, "um processo que não atende"},
    };
    for (const Case& c : cases) {
        test::ScopedAppEnv env;
        const std::string data_dir = path_join(env.dir().file("Local"), "Mirevolt");
        ASSERT_TRUE(create_dirs(data_dir).ok());
        const std::string name = instance_socket_name(*canonical_path(data_dir));
        Squatter squatter(name, c.mode);

        std::vector<std::vector<std::string>> calls;
        const auto record = [&](std::vector<std::string> args, std::string) { calls.push_back(std::move(args)); };
        EXPECT_EQ(claim_single_instance(data_dir, {"mirevolt"}, "/", record), InstanceRole::first) << c.name;
        EXPECT_TRUE(test::log_has("] instância única: o nome @" + name.substr(1) + " está com " + c.holder +
                                  "; recusado, usando a trava na pasta de dados\n"))
            << c.name;

        const std::vector<std::string> args = {"mirevolt", "--minimized"};
        EXPECT_EQ(claim_single_instance(data_dir, args, "/", [](std::vector<std::string>, std::string) {
                      ADD_FAILURE() << "a second start never gets the callback";
                  }),
                  InstanceRole::second)
            << c.name;
        EXPECT_EQ(delivered(calls), std::vector<std::vector<std::string>>{args}) << c.name;
    }
}

// With the name squatted, a data folder that others can read (0755, as another program may have made
// it) is no place for the guard: the start goes on without one and puts nothing in the folder.
TEST(SingleInstance, ASquattedNameAndADataFolderOthersCanReadStartWithoutAGuard) {
    test::ScopedAppEnv env;
    const std::string data_dir = path_join(env.dir().file("Local"), "Mirevolt");
    ASSERT_TRUE(create_dirs(data_dir).ok());
    ASSERT_EQ(::chmod(data_dir.c_str(), 0755), 0);
    const std::string name = instance_socket_name(*canonical_path(data_dir));
    Squatter squatter(name, Squatter::Mode::answers_wrongly);

    for (int start = 0; start < 2; ++start) {
        EXPECT_EQ(claim_single_instance(data_dir, {"mirevolt"}, "/", [](std::vector<std::string>, std::string) {
                      ADD_FAILURE() << "no start is handed another's arguments";
                  }),
                  InstanceRole::first)
            << start;
    }
    EXPECT_TRUE(test::log_has("] instância única: a pasta " + data_dir + " não é só deste usuário; iniciando sem guarda\n"));
    EXPECT_FALSE(exists(path_join(data_dir, "instance.lock")));
    EXPECT_FALSE(exists(path_join(data_dir, "instance.sock")));
}

// Another user's process, on either end of the guard, is never handed a command line nor heard:
// squatting the name does not keep the program from starting, and connecting to it changes nothing.
TEST(SingleInstance, AnotherUsersProcessIsNeitherToldNorHeard) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run a process of another user";
    constexpr uid_t kOther = 65534;
    test::ScopedAppEnv env;
    const std::string data_dir = path_join(env.dir().file("Local"), "Mirevolt");
    ASSERT_TRUE(create_dirs(data_dir).ok());
    const std::string name = instance_socket_name(*canonical_path(data_dir));
    socklen_t length = 0;
    const sockaddr_un addr = abstract(name, length);

    // The squatter counts what reaches it and reports the count once its first caller has gone.
    int ready[2], heard[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(heard), 0);
    const pid_t squatter = ::fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0 || ::listen(fd, 8) != 0) ::_exit(1);
        (void)::write(ready[1], "r", 1);
        const int client = ::accept(fd, nullptr, nullptr);
        long total = 0;
        char buf[4096];
        for (ssize_t n; (n = ::read(client, buf, sizeof buf)) > 0;) total += n;
        (void)::write(heard[1], &total, sizeof total);
        ::pause();
        ::_exit(0);
    }
    char r = 0;
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    ASSERT_EQ(::read(ready[0], &r, 1), 1);

    std::vector<std::vector<std::string>> calls;
    const auto record = [&](std::vector<std::string> args, std::string) { calls.push_back(std::move(args)); };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(claim_single_instance(data_dir, {"mirevolt", "--segredo"}, "/", record), InstanceRole::first);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "refused at once, not after the hand-over's wait";
    EXPECT_TRUE(test::log_has("] instância única: o nome @" + name.substr(1) + " está com um processo de outro usuário (uid " +
                              std::to_string(kOther) + "); recusado, usando a trava na pasta de dados\n"));
    long total = -1;
    p = pollfd{heard[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1);
    ASSERT_EQ(::read(heard[0], &total, sizeof total), static_cast<ssize_t>(sizeof total));
    EXPECT_EQ(total, 0) << "bytes of the command line the other user's process received";
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
    for (int fd : {ready[0], ready[1], heard[0], heard[1]}) ::close(fd);

    // The listening end: a connection from another user's process is closed unanswered and logged.
    const std::string frame("\x01\0\0\0\x08\0\0\0mirevolt\x01\0\0\0/", 21);
    {
        int got[2];
        ASSERT_EQ(::pipe(got), 0);
        // A first start of this user on a name of its own, for the other user's process to call.
        test::TempDir other;
        const std::string other_dir = other.file("Mirevolt");
        ASSERT_EQ(claim_single_instance(other_dir, {"mirevolt"}, "/", record), InstanceRole::first);
        socklen_t other_length = 0;
        const sockaddr_un other_addr = abstract(instance_socket_name(*canonical_path(other_dir)), other_length);
        const pid_t caller = ::fork();
        ASSERT_GE(caller, 0);
        if (caller == 0) {
            if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&other_addr), other_length) != 0) ::_exit(1);
            (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            char answer[16];
            // The acknowledgement, or 0 (closed) or -1 (reset, the frame left unread) when refused.
            const long n = ::read(fd, answer, sizeof answer);
            (void)::write(got[1], &n, sizeof n);
            ::_exit(0);
        }
        long answered = -1;
        p = pollfd{got[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10'000), 1);
        ASSERT_EQ(::read(got[0], &answered, sizeof answered), static_cast<ssize_t>(sizeof answered));
        int status = 0;
        ::waitpid(caller, &status, 0);
        ::close(got[0]);
        ::close(got[1]);
        EXPECT_LE(answered, 0) << "no acknowledgement for another user";
        EXPECT_TRUE(test::wait_until(
            [] { return test::log_has("] instância única: conexão recusada de um processo de outro usuário (uid 65534)\n"); },
            10s));
    }
    EXPECT_TRUE(delivered(calls).empty()) << "nothing of the other user reached the program";
}

// A start made while the first is exiting: the first refuses it (it would take the start and then end,
// leaving nothing running), and the start waits for the first's end and then runs as the first itself, to
// which later starts hand over. The exiting first is a child process. With the name squatted the first
// holds the guard in the data folder, and the start neither gives up nor hands over to the squatter there.
TEST(SingleInstance, AStartDuringTheExitWaitsForTheEndAndThenRunsAsTheFirst) {
    for (const bool squatted : {false, true}) {
        const char* name = squatted ? "name squatted, the exiting first holds the data folder's guard" : "name free";
        test::ScopedAppEnv env;
        const std::string data_dir = path_join(env.dir().file("Local"), "Mirevolt");
        ASSERT_TRUE(create_dirs(data_dir).ok());
        std::optional<Squatter> squatter;
        if (squatted) squatter.emplace(instance_socket_name(*canonical_path(data_dir)), Squatter::Mode::answers_wrongly);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t exiting = ::fork();
        ASSERT_GE(exiting, 0);
        if (exiting == 0) {
            if (claim_single_instance(data_dir, {"mirevolt"}, "/", [](std::vector<std::string>, std::string) {
                    ::_exit(4);  // a start handed to a program on its way out
                }) != InstanceRole::first) {
                ::_exit(3);
            }
            refuse_hand_overs();
            (void)::write(ready[1], "r", 1);
            ::usleep(1'500'000);  // the exit's wait
            ::_exit(0);
        }
        char r = 0;
        pollfd p{ready[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10'000), 1) << name;
        ASSERT_EQ(::read(ready[0], &r, 1), 1) << name;
        ::close(ready[0]);
        ::close(ready[1]);
        if (squatted) {
            EXPECT_TRUE(test::wait_until([] { return test::log_has("; recusado, usando a trava na pasta de dados\n"); }))
                << name << ": the exiting first went to the data folder";
        }

        std::vector<std::vector<std::string>> calls;
        const auto record = [&](std::vector<std::string> args, std::string) { calls.push_back(std::move(args)); };
        const InstanceRole role = claim_single_instance(data_dir, {"mirevolt"}, "/", record);
        int status = -1;
        const pid_t ended = ::waitpid(exiting, &status, WNOHANG);
        if (ended == 0) {
            ::kill(exiting, SIGKILL);
            ::waitpid(exiting, &status, 0);
        }
        EXPECT_EQ(role, InstanceRole::first) << name << ": not handed to a program on its way out, nor given up";
        EXPECT_EQ(ended, exiting) << name << ": the start waited for that program's end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": " << status;

        const std::vector<std::string> later = {"mirevolt", "--minimized"};
        EXPECT_EQ(claim_single_instance(data_dir, later, "/", [](std::vector<std::string>, std::string) {}),
                  InstanceRole::second)
            << name;
        EXPECT_EQ(delivered(calls), std::vector<std::vector<std::string>>{later}) << name << ": a later start hands over to it";
    }
}

}  // namespace
}  // namespace mv::platform
