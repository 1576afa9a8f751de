// The Linux page host: what the native side sends reaches a page connected to the event stream, byte
// ranges and bodies are held to their limits, and neither idle nor streaming clients starve the
// page's commands.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "main/startup.h"
#include "platform/fs.h"
#include "platform/page_host.h"
#include "platform/shell.h"
#include "platform/thread.h"
#include "support/hold_watch.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

struct Host {
    int port = 0;
    std::string token;
    std::string file;  // the one file the host serves, 1000 known bytes
};

// The host, started once per test process with a shell loop to run its commands. Each command
// answers its own name, after the number of milliseconds its name ends with ("slow-300"), on a thread of its own.
const Host& host() {
    static const Host started = [] {
        static test::TempDir dir;
        Host h;
        h.file = dir.file("clip.mp4");
        std::string bytes;
        for (int i = 0; i < 1000; ++i) bytes += static_cast<char>('a' + i % 26);
        test::write_text(h.file, bytes);

        platform::page_host::Services services;
        services.call = [](const std::string& name, const std::string&, platform::page_host::Reply reply) {
            const auto digits = name.find_last_not_of("0123456789") + 1;
            const int wait_ms = digits < name.size() ? std::stoi(name.substr(digits)) : 0;
            std::thread([name, wait_ms, reply] {
                std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
                reply(true, "\"" + name + "\"");
            }).detach();
        };
        services.embedded = [](const std::string&) { return std::optional<platform::page_host::File>(); };
        // As the program's own rule: a file that exists, inside the folder.
        services.file_allowed = [folder = dir.file("")](const std::string& path) {
            return path.starts_with(folder) && platform::is_file(path);
        };
        services.content_type = [](const std::string&) { return std::string("video/mp4"); };
        // Work posted before the loop starts waits for it.
        (void)platform::spawn_thread("test-shell", 0, [] { platform::shell::run({}); });
        auto address = platform::page_host::start(services);
        if (!address) throw std::runtime_error(address.error());
        std::smatch m;
        if (!std::regex_match(*address, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))"))) {
            throw std::runtime_error("address " + *address);
        }
        h.port = std::stoi(m[1]);
        h.token = m[2];
        return h;
    }();
    return started;
}

// A plain TCP connection to the host, closed with the object.
class Socket {
public:
    Socket() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(host().port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket(const Socket&) = delete;

    bool ok() const { return fd_ >= 0; }
    bool send_text(const std::string& text) const {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Reads until `until` shows up in what came, the peer closes or `limit` passes.
    std::string read_until(const std::string& until, std::chrono::milliseconds limit = 10s) const {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got.find(until) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // Whether the host closed the connection within `limit`, whatever it sent before.
    bool closed_within(std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[4096];
            if (::recv(fd_, buf, sizeof buf, 0) <= 0) return true;
        }
    }

private:
    int fd_ = -1;
};

std::string invoke_request(const std::string& name) {
    return "POST /invoke/" + name + "?token=" + host().token +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
}

// The time a command takes to answer on a fresh connection; a minute when it never does.
std::chrono::milliseconds command_time(const std::string& name) {
    const auto start = std::chrono::steady_clock::now();
    Socket s;
    if (!s.ok() || !s.send_text(invoke_request(name))) return 60s;
    const std::string got = s.read_until("\"" + name + "\"", 30s);
    if (got.find("\"" + name + "\"") == std::string::npos) return 60s;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The time a command took that the host could have run: without the moments the machine held this process's
// threads, which `watch` noted.
std::chrono::milliseconds command_time(const std::string& name, const test::HoldWatch& watch) {
    const auto start = std::chrono::steady_clock::now();
    const auto took = command_time(name);
    const auto held = watch.held_within(start, std::chrono::steady_clock::now());
    return std::max(0ms, took - std::chrono::duration_cast<std::chrono::milliseconds>(held));
}

// An open /events stream, its opening comment read.
Socket open_stream() {
    Socket s;
    s.send_text("GET /events?token=" + host().token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string got = s.read_until(":\n\n", 20s);
    EXPECT_NE(got.find("text/event-stream"), std::string::npos) << got;
    return s;
}

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

TEST(PageHost, OpeningTheWindowAgainSendsItsOperationsAndTheRouteToOpenPages) {
    const Host& h = host();
    std::mutex mutex;
    std::string received;
    auto seen = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        return received.find(text) != std::string::npos;
    };
    httplib::Client client("127.0.0.1", h.port);
    std::thread reader([&] {
        client.Get("/events?token=" + h.token, [&](const char* data, std::size_t n) {
            std::lock_guard lock(mutex);
            received.append(data, n);
            return received.find("\"event\":\"navigate\",\"payload\":\"settings\"") == std::string::npos;
        });
    });
    ASSERT_TRUE(test::wait_until([&] { return seen(":\n\n"); })) << "the stream opens with a comment";

    App app;
    open_main_window(app, std::nullopt);  // creates the window: nothing reaches the page
    open_main_window(app, std::string("mixer"));
    open_main_window(app, std::string("settings"));
    const bool all = test::wait_until([&] { return seen("\"payload\":\"settings\""); });
    client.stop();
    reader.join();
    ASSERT_TRUE(all) << received;

    // One message per operation, in order: the window comes back, then the route follows.
    std::vector<std::string> messages;
    for (std::size_t at = 0; (at = received.find("data: ", at)) != std::string::npos; at += 6) {
        messages.push_back(received.substr(at + 6, received.find("\n\n", at) - at - 6));
    }
    const std::vector<std::string> want{
        R"({"event":"window","payload":"unminimize"})", R"({"event":"window","payload":"show"})",
        R"({"event":"window","payload":"focus"})",      R"({"event":"navigate","payload":"mixer"})",
        R"({"event":"window","payload":"unminimize"})", R"({"event":"window","payload":"show"})",
        R"({"event":"window","payload":"focus"})",      R"({"event":"navigate","payload":"settings"})",
    };
    EXPECT_EQ(messages, want);
}

// Clients that hold connections without asking, ask too slowly, or keep a page's event stream open
// never keep a command waiting; the silent ones are dropped after a few seconds. A second is counted
// without the moments a busy machine held the test's threads.
TEST(PageHost, CommandsAnswerWithinASecondWhateverOtherClientsHold) {
    const Host& h = host();
    const test::HoldWatch watch;
    ASSERT_LT(command_time("warm-up").count(), 60'000);

    std::vector<Socket> held;
    for (int i = 0; i < 40; ++i) held.emplace_back();  // silent
    for (int i = 0; i < 40; ++i) {
        held.emplace_back();
        held.back().send_text("GET /?token=" + h.token + " HTTP/1.1\r\n");  // a header begun, never ended
    }
    for (int i = 0; i < 40; ++i) held.push_back(open_stream());
    for (const Socket& s : held) ASSERT_TRUE(s.ok());

    // Commands, one after another and several at once, among them one slower than the rest.
    EXPECT_LT(command_time("first", watch).count(), 1000);
    std::vector<std::thread> callers;
    std::vector<long> times(8);
    for (std::size_t i = 0; i < times.size(); ++i) {
        callers.emplace_back([&, i] { times[i] = command_time("together-" + std::to_string(i * 50), watch).count(); });
    }
    for (auto& t : callers) t.join();
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_LT(times[i], 1000 + static_cast<long>(i) * 50) << i;

    // The silent and the slow ones are let go; the streams stay.
    EXPECT_TRUE(held[0].closed_within(20s));
    EXPECT_TRUE(held[40].closed_within(20s));
    EXPECT_FALSE(held[80].closed_within(100ms));
}

// A flood of silent connections, more than the host keeps waiting, pushes the oldest out instead of
// the page's own calls.
TEST(PageHost, AFloodOfSilentConnectionsDoesNotKeepCommandsOut) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_max < 4096) GTEST_SKIP() << "too few descriptors allowed: " << files.rlim_max;
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_LT(command_time("warm-up").count(), 60'000);

    const test::HoldWatch watch;
    std::vector<Socket> silent(1000);
    EXPECT_LT(command_time("after-the-flood", watch).count(), 1000);
}

TEST(PageHost, StreamsBeyondTheLimitEndTheOldest) {
    const test::HoldWatch watch;
    std::vector<Socket> streams;
    for (int i = 0; i < 70; ++i) streams.push_back(open_stream());
    EXPECT_TRUE(streams[0].closed_within(10s));
    EXPECT_FALSE(streams.back().closed_within(100ms));
    EXPECT_LT(command_time("among-streams", watch).count(), 1000);
}

TEST(PageHost, FileRangesAreExactAndOnesPastTheEndAreRefused) {
    const Host& h = host();
    struct Case {
        const char* range;  // nullptr: no Range header
        int status;
        const char* content_range;
        std::size_t from, length;  // of the body within the file
    };
    const Case cases[] = {
        {nullptr, 200, "", 0, 1000},
        {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
        {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-5", 206, "bytes 995-999/1000", 995, 5},
        {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=27000-", 416, "bytes */1000", 0, 0},
        {"bytes=-0", 416, "bytes */1000", 0, 0},
        // Not a valid byte range: ignored, and the whole file answered.
        {"bytes=5-2", 200, "", 0, 1000},
        {"bytes=abc", 200, "", 0, 1000},
        {"items=0-1", 200, "", 0, 1000},
        {"bytes=0-9,x", 200, "", 0, 1000},
        // Several ranges are not served: the whole file, as for no Range header.
        {"bytes=0-9,20-29", 200, "", 0, 1000},
        {"bytes=990-,0-9", 200, "", 0, 1000},
        {"bytes=1000-,2000-", 200, "", 0, 1000},
        {"bytes=10-19,", 206, "bytes 10-19/1000", 10, 10},
    };
    const std::string whole = test::read_text(h.file);
    httplib::Client client("127.0.0.1", h.port);
    client.set_keep_alive(true);  // one connection for every request, as a browser keeps it
    for (const Case& c : cases) {
        httplib::Headers headers;
        if (c.range) headers.emplace("Range", c.range);
        auto res = client.Get("/file?token=" + h.token + "&path=" + h.file, headers);
        const std::string name = c.range ? c.range : "whole";
        ASSERT_TRUE(res) << name;
        EXPECT_EQ(res->status, c.status) << name;
        EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << name;
        if (c.status != 416) {
            EXPECT_EQ(res->body, whole.substr(c.from, c.length)) << name;
            EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.length)) << name;
        }
    }
}

// The system would read the path only up to the NUL, open the clip and type it by the whole name.
TEST(PageHost, FilePathsWithANulAreRefused) {
    const Host& h = host();
    httplib::Client client("127.0.0.1", h.port);
    for (const std::string& tail : {std::string("%00.html"), std::string("%00")}) {
        auto res = client.Get("/file?token=" + h.token + "&path=" + h.file + tail);
        ASSERT_TRUE(res) << tail;
        EXPECT_EQ(res->status, 400) << tail;
        EXPECT_EQ(res->body.find("abcdef"), std::string::npos) << tail;
    }
    auto plain = client.Get("/file?token=" + h.token + "&path=" + h.file);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
}

// Requests one after another on one connection, as a browser sends them: each is answered, also after
// one answered before its body was read (a refused token), whose body is not taken for the next request.
TEST(PageHost, AConnectionCarriesRequestAfterRequest) {
    const Host& h = host();
    const std::string file = "GET /file?token=" + h.token + "&path=" + h.file + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    Socket s;
    ASSERT_TRUE(s.send_text(file + "Range: bytes=0-9\r\n\r\n"));
    EXPECT_NE(s.read_until("abcdefghij").find("HTTP/1.1 206 "), std::string::npos);
    ASSERT_TRUE(s.send_text(file + "Range: bytes=10-19\r\n\r\n"));
    EXPECT_NE(s.read_until("klmnopqrst").find("HTTP/1.1 206 "), std::string::npos);

    ASSERT_TRUE(s.send_text("POST /invoke/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9\r\n\r\n{\"a\":\"b\"}"));
    EXPECT_EQ(s.read_until("token ausente").rfind("HTTP/1.1 403 ", 0), 0u);
    // The connection is closed or answers the next request; never a 400 made of the last body.
    s.send_text(file + "Range: bytes=20-25\r\n\r\n");
    const std::string next = s.read_until("uvwxyz", 3s);
    EXPECT_TRUE(next.empty() || next.rfind("HTTP/1.1 206 ", 0) == 0) << next;
}

// The refusal comes from the header alone: a client that declares a body over the limit and sends
// none of it hears 413 at once, long before the wait for a body (10 s) would end (counted without the
// moments a busy machine held the test's threads).
TEST(PageHost, AnOversizedBodyIsRefusedBeforeAnyOfItArrives) {
    const Host& h = host();
    const test::HoldWatch watch;
    Socket s;
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.send_text("POST /invoke/big?token=" + h.token +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 104857600\r\n\r\n"));
    const std::string answer = s.read_until("\r\n\r\n", 30s);
    const auto now = std::chrono::steady_clock::now();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - sent - watch.held_within(sent, now));
    EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer;
    EXPECT_LT(waited, 5s) << answer;
}

// A body over the limit is answered 413 from its header alone; the host reads none of it into memory.
TEST(PageHost, OversizedBodiesAreRefusedBeforeTheyAreRead) {
    const Host& h = host();
    ASSERT_LT(command_time("warm-up").count(), 60'000);
    const long before = resident_kb();

    const std::string chunk(1024 * 1024, 'x');
    std::vector<std::thread> senders;
    std::vector<std::string> answers(8);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        senders.emplace_back([&, i] {
            Socket s;
            s.send_text("POST /invoke/big?token=" + h.token +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 104857600\r\n\r\n");
            for (int mb = 0; mb < 100 && s.send_text(chunk); ++mb) {
            }
            answers[i] = s.read_until("\r\n\r\n");
        });
    }
    for (auto& t : senders) t.join();
    for (const std::string& answer : answers) EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer;
    EXPECT_LT(resident_kb() - before, 64 * 1024) << "kB more resident after eight 100 MB bodies";

    // A client that waits for "100 Continue" first is refused without sending anything.
    Socket waiting;
    waiting.send_text("POST /invoke/big?token=" + h.token +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 104857600\r\nExpect: 100-continue\r\n\r\n");
    const std::string refused = waiting.read_until("\r\n\r\n");
    EXPECT_EQ(refused.rfind("HTTP/1.1 413 ", 0), 0u) << refused;

    // A body without a declared length, sent in chunks past the limit, ends the same way.
    Socket chunked;
    chunked.send_text("POST /invoke/big?token=" + h.token +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (int mb = 0; mb < 8; ++mb) chunked.send_text("100000\r\n" + chunk + "\r\n");
    const std::string answer = chunked.read_until("\r\n\r\n");
    EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 4", 0) == 0) << answer;
    EXPECT_TRUE(chunked.closed_within(10s));

    // Bodies within the limit still reach their command.
    Socket fine;
    const std::string body = "{\"text\":\"" + std::string(1024 * 1024, 'y') + "\"}";
    fine.send_text("POST /invoke/fine?token=" + h.token + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_NE(fine.read_until("\"fine\"").find("HTTP/1.1 200 "), std::string::npos);
}

}  // namespace
}  // namespace mv
