// Provides: the local interface host on 127.0.0.1 (a system-chosen port, a random token per run):
// the embedded pages, POST /invoke/{name} (bodies up to 4 MB), server-sent events on /events, clip files
// on /file with byte ranges. Connections wait for their request header on one thread, "page-host"; only a
// whole header takes a worker, so idle, silent or slow clients never hold one. Those are dropped after a
// few seconds, and the oldest waiting one (or the oldest event stream) makes room for a new one.
// Leaves out: any window of its own; a browser opened on the printed address shows the page.
#include "platform/page_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <vector>

#include "json/write.h"
#include "platform/shell.h"
#include "platform/thread.h"
#include "util/http.h"

namespace mv::platform::page_host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kEventWait = std::chrono::seconds(5);
// A connection has this long to send a whole request header, from its start or its previous answer.
constexpr auto kHeaderWait = std::chrono::seconds(5);
// The body of a request, once its header is in, has this long to arrive.
constexpr auto kBodyWait = std::chrono::seconds(10);
constexpr auto kWriteWait = std::chrono::seconds(5);
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxBodyBytes = 4 * 1024 * 1024;  // answered 413 above this
// Connections waiting for a header; a new one pushes out the oldest, so the page's own calls get in.
constexpr std::size_t kMaxWaiting = 256;
// Open event streams (pages); a new one ends the oldest, most likely a tab long closed.
constexpr std::size_t kMaxStreams = 64;
// Requests being answered at once, event streams included; more wait their turn, up to kMaxQueued.
constexpr std::size_t kMaxWorkers = 160;
constexpr std::size_t kMaxQueued = 256;
constexpr auto kWorkerIdle = std::chrono::seconds(30);
constexpr int kListenBacklog = 512;

struct EventClient {
    std::deque<std::string> queue;
    bool ended = false;  // pushed out by a newer page
};

// A client connection and the bytes read from it ahead of the request that uses them.
struct Connection {
    int fd = -1;
    std::string buffered;
    Clock::time_point deadline;  // for the whole header to arrive
};

void close_connection(Connection& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
}

// httplib answers a Range header it cannot read with 416 before any handler runs, where a range
// that is no valid byte range must be ignored; the /file handler reads it under a name of its own.
constexpr const char* kRangeHeader = "X-Mirevolt-Range";

// Renames the Range header of the request at the start of `buffered`; the length of its header.
std::size_t take_range_header(std::string& buffered) {
    const std::size_t end = buffered.find("\r\n\r\n");
    if (end == std::string::npos) return end + 4;  // only whole headers come here
    std::string header = buffered.substr(0, end);
    const auto is_range = [&header](std::size_t at) {
        static constexpr std::string_view kName = "range:";
        if (at + kName.size() > header.size()) return false;
        for (std::size_t i = 0; i < kName.size(); ++i) {
            const char c = header[at + i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kName[i]) return false;
        }
        return true;
    };
    for (std::size_t line = header.find("\r\n"); line != std::string::npos; line = header.find("\r\n", line + 2)) {
        if (is_range(line + 2)) header.replace(line + 2, 5, kRangeHeader);
    }
    buffered.replace(0, end, header);
    return header.size() + 4;
}

int millis_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// httplib's request processing over a connection whose header was read ahead: the buffered bytes
// first, then the socket, every read ending at one deadline and the body bounded.
class ConnectionStream final : public httplib::Stream {
public:
    explicit ConnectionStream(Connection& c)
        : c_(c), header_bytes_(take_range_header(c.buffered)), deadline_(Clock::now() + kBodyWait) {}

    // The body is not read at all (its size was refused before).
    void refuse_body() { body_refused_ = true; }
    bool body_refused() const { return body_refused_; }
    // The length of the body the request declares; none known for a chunked one.
    void expect_body(std::optional<std::uint64_t> bytes) { body_bytes_ = bytes; }
    // Whether the request's whole body was read: one answered early (a refused token) leaves it in the
    // connection, where it would be taken for the next request.
    bool body_read() const { return body_bytes_ && consumed_ >= header_bytes_ + *body_bytes_; }
    bool failed() const { return failed_; }
    // What the client sent beyond the request just answered (a pipelined next one).
    std::string leftover() const { return c_.buffered.substr(std::min(at_, c_.buffered.size())); }

    bool is_readable() const override { return at_ < c_.buffered.size() || wait_for(POLLIN, millis_until(deadline_)); }
    bool is_writable() const override {
        return wait_for(POLLOUT, static_cast<int>(std::chrono::milliseconds(kWriteWait).count()));
    }

    ssize_t read(char* ptr, std::size_t size) override {
        if (size == 0) return 0;
        if (consumed_ >= header_bytes_ && body_refused_) return 0;
        if (consumed_ > header_bytes_ + kMaxBodyBytes + 64 * 1024) return fail();  // a chunked body without end
        if (at_ < c_.buffered.size()) {
            const std::size_t n = std::min(size, c_.buffered.size() - at_);
            std::copy_n(c_.buffered.data() + at_, n, ptr);
            at_ += n;
            consumed_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!wait_for(POLLIN, millis_until(deadline_))) return fail();
        ssize_t n;
        do {
            n = ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return fail();
        consumed_ += static_cast<std::size_t>(n);
        return n;
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (!is_writable()) return fail();
        ssize_t n;
        do {
            n = ::send(c_.fd, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && errno == EAGAIN) return 0;
        return n < 0 ? fail() : n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
    socket_t socket() const override { return c_.fd; }

private:
    ssize_t fail() {
        failed_ = true;
        return -1;
    }

    bool wait_for(short events, int millis) const {
        pollfd p{c_.fd, events, 0};
        int n;
        do {
            n = ::poll(&p, 1, millis);
        } while (n < 0 && errno == EINTR);
        return n > 0 && (p.revents & events) && !(p.revents & (POLLERR | POLLNVAL));
    }

    void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        char text[INET_ADDRSTRLEN] = {};
        if (get(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return;
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(addr.sin_port);
    }

    Connection& c_;
    std::size_t header_bytes_;
    Clock::time_point deadline_;
    std::size_t at_ = 0;
    std::size_t consumed_ = 0;
    std::optional<std::uint64_t> body_bytes_ = 0;
    bool body_refused_ = false;
    bool failed_ = false;
};

// The length a request declares for its body: 0 without one, nothing when it is chunked or too large to tell.
std::optional<std::uint64_t> declared_body(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return std::nullopt;
    const std::string length = req.get_header_value("Content-Length");
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bytes);
    if (error == std::errc::result_out_of_range) return std::nullopt;
    return error == std::errc() ? bytes : 0;
}

// The length a request declares for its body is more than the host takes.
bool body_too_large(const httplib::Request& req) {
    const std::string length = req.get_header_value("Content-Length");
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bytes);
    return error == std::errc::result_out_of_range || (error == std::errc() && bytes > kMaxBodyBytes);
}

// httplib's routing and answers, fed by the host's own connections rather than its accept loop.
class PageServer final : public httplib::Server {
public:
    // The socket bound by bind_to_any_port, listened on with a longer queue; the host accepts on it.
    int listening_socket() const { return svr_sock_; }

    // Answers one request; false when the connection can not carry another.
    bool answer(ConnectionStream& stream) {
        bool closed = false;
        const bool ok = process_request(stream, false, closed, [&stream](httplib::Request& req) {
            // Byte ranges are the /file handler's own; httplib would answer one past the end with 206.
            req.ranges.clear();
            if (body_too_large(req)) stream.refuse_body();
            stream.expect_body(declared_body(req));
        });
        return ok && !closed && !stream.failed() && !stream.body_refused() && stream.body_read();
    }
};


struct HostState {
    std::mutex mutex;
    std::condition_variable wake;
    std::list<std::shared_ptr<EventClient>> clients;  // oldest first
    Services services;
    std::string token;
    std::string origin;
    std::unique_ptr<PageServer> server;

    // Connections between the "page-host" thread and the workers.
    std::mutex connections_mutex;
    std::condition_variable work;
    std::deque<Connection> ready;     // a whole header read, waiting for a worker
    std::deque<Connection> returned;  // answered, waiting for their next request on "page-host"
    std::size_t workers = 0;
    std::size_t idle_workers = 0;
    int wake_fd = -1;  // eventfd: a connection came back to "page-host"
};

HostState& host() {
    static HostState& h = *new HostState;  // lives as long as the process; workers may outlive main
    return h;
}

std::string random_token() {
    std::random_device device;
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 32; ++i) token += kHex[device() % 16];
    return token;
}

bool token_ok(const httplib::Request& req, const std::string& token) {
    if (req.has_param("token") && req.get_param_value("token") == token) return true;
    return req.get_header_value("X-Mirevolt-Token") == token;
}

void send_text(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

// Asset references carry the token too, since a plain reference sends no header.
std::string with_token(const std::string& text, const std::string& token) {
    static const std::regex kRefs(R"((/assets/[A-Za-z0-9._-]+|/favicon\.png))");
    return std::regex_replace(text, kRefs, "$1?token=" + token);
}

void serve_embedded(const httplib::Request& req, httplib::Response& res) {
    HostState& h = host();
    auto file = h.services.embedded(req.path);
    if (!file) return send_text(res, 404, "não encontrado");
    const bool text = file->content_type.starts_with("text/html") || file->content_type.starts_with("text/css");
    res.set_header("Cache-Control", "no-store");
    res.set_content(text ? with_token(file->bytes, h.token) : file->bytes, file->content_type);
}

void serve_invoke(const httplib::Request& req, httplib::Response& res) {
    HostState& h = host();
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty() && origin != h.origin) return send_text(res, 403, "origem recusada");
    const std::string name = req.matches[1];
    const std::string args = req.body.empty() ? std::string("{}") : req.body;

    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answered = answer->get_future();
    auto once = std::make_shared<std::once_flag>();
    Reply reply = [answer, once](bool ok, std::string out) {
        std::call_once(*once, [&] { answer->set_value({ok, std::move(out)}); });
    };
    // Commands run on the main thread, as they do in the window.
    shell::post([name, args, reply, &h] { h.services.call(name, args, reply); });
    auto [ok, out] = answered.get();
    if (ok) {
        res.status = 200;
        res.set_content(out, "application/json");
    } else {
        std::string text;
        json::append_string(text, out);
        res.status = 400;
        res.set_content(text, "application/json");
    }
}

void serve_events(const httplib::Request&, httplib::Response& res) {
    HostState& h = host();
    auto client = std::make_shared<EventClient>();
    {
        std::lock_guard lock(h.mutex);
        if (h.clients.size() >= kMaxStreams) {
            h.clients.front()->ended = true;
            h.clients.pop_front();
        }
        client->queue.push_back("");  // an opening comment, so the page knows it is connected
        h.clients.push_back(client);
    }
    h.wake.notify_all();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [client, &h](std::size_t, httplib::DataSink& sink) {
            std::deque<std::string> items;
            {
                std::unique_lock lock(h.mutex);
                h.wake.wait_for(lock, kEventWait, [&] { return !client->queue.empty() || client->ended; });
                if (client->ended) return false;
                items.swap(client->queue);
            }
            if (!sink.is_writable()) return false;
            std::string out;
            for (const std::string& item : items) out += item.empty() ? ":\n\n" : "data: " + item + "\n\n";
            if (out.empty()) out = ":\n\n";  // keeps the stream alive and notices a closed page
            return sink.write(out.data(), out.size());
        },
        [client, &h](bool) {
            std::lock_guard lock(h.mutex);
            h.clients.remove(client);
        });
}

void serve_file(const httplib::Request& req, httplib::Response& res) {
    HostState& h = host();
    res.set_header("Access-Control-Allow-Origin", "*");
    const std::string path = req.get_param_value("path");
    // The system reads a path up to its first NUL, so "clip.mp4%00.html" would open one file and be
    // typed as another.
    if (path.find('\0') != std::string::npos) return send_text(res, 400, "caminho inválido");
    if (path.empty() || !h.services.file_allowed(path)) return send_text(res, 403, "arquivo fora da pasta de clipes");
    auto stream = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*stream) return send_text(res, 404, "não encontrado");
    stream->seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(stream->tellg());
    std::uint64_t from = 0, length = size;
    res.set_header("Accept-Ranges", "bytes");
    // A Range header that is no valid byte range is ignored: the whole file, as if none were sent.
    const RangeRequest range = read_range_header(req.get_header_value(kRangeHeader), size);
    if (range.kind == RangeRequest::Kind::unsatisfiable) {
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return send_text(res, 416, "intervalo fora do arquivo");
    }
    if (range.kind == RangeRequest::Kind::part) {
        from = range.range.first;
        length = range.range.last - range.range.first + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                            std::to_string(range.range.last) + "/" + std::to_string(size));
    }
    res.set_content_provider(static_cast<std::size_t>(length), h.services.content_type(path),
                             [stream, from](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::vector<char> buffer(std::min<std::size_t>(length, 256 * 1024));
                                 stream->clear();
                                 stream->seekg(static_cast<std::streamoff>(from + offset));
                                 stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                 const auto got = static_cast<std::size_t>(stream->gcount());
                                 return got > 0 && sink.write(buffer.data(), got);
                             });
}

// ---- connections ----

// A body not read (refused, or the request answered before it) may still be on its way: read and dropped
// for a moment after the answer, since closing with unread bytes resets the connection and the client
// could lose the answer.
void drain_before_close(Connection& c) {
    ::shutdown(c.fd, SHUT_WR);
    const auto until = Clock::now() + std::chrono::seconds(1);
    char buf[64 * 1024];
    for (;;) {
        pollfd p{c.fd, POLLIN, 0};
        if (::poll(&p, 1, millis_until(until)) <= 0) return;
        if (::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) return;
    }
}

// A worker: answers connections whose header is in, then gives each back to wait for its next request.
// Ends after a while without work; another starts when all are busy.
void worker_loop(HostState& h) {
    for (;;) {
        Connection c;
        {
            std::unique_lock lock(h.connections_mutex);
            if (!h.work.wait_for(lock, kWorkerIdle, [&] { return !h.ready.empty(); })) {
                --h.workers;
                --h.idle_workers;
                return;
            }
            c = std::move(h.ready.front());
            h.ready.pop_front();
            --h.idle_workers;
        }
        ConnectionStream stream(c);
        const bool again = h.server->answer(stream);
        {
            std::lock_guard lock(h.connections_mutex);
            ++h.idle_workers;
            if (again) {
                c.buffered = stream.leftover();
                c.deadline = Clock::now() + kHeaderWait;
                h.returned.push_back(std::move(c));
            }
        }
        if (again) {
            const std::uint64_t one = 1;
            (void)!::write(h.wake_fd, &one, sizeof one);
        } else {
            if (!stream.failed() && !stream.body_read()) drain_before_close(c);
            close_connection(c);
        }
    }
}

void hand_to_worker(HostState& h, Connection c) {
    std::unique_lock lock(h.connections_mutex);
    if (h.ready.size() >= kMaxQueued) {
        lock.unlock();
        return close_connection(c);
    }
    h.ready.push_back(std::move(c));
    if (h.ready.size() > h.idle_workers && h.workers < kMaxWorkers) {
        ++h.workers;
        ++h.idle_workers;
        if (!spawn_thread("page-worker", 0, [&h] { worker_loop(h); })) {
            --h.workers;
            --h.idle_workers;
        }
    }
    lock.unlock();
    h.work.notify_one();
}

bool header_complete(const Connection& c) { return c.buffered.find("\r\n\r\n") != std::string::npos; }

// Reads what a waiting connection has sent; false when it is to be dropped (closed, or a header too long).
bool read_waiting(Connection& c) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c.buffered.append(buf, static_cast<std::size_t>(n));
            if (c.buffered.size() > kMaxHeaderBytes && !header_complete(c)) return false;
            if (header_complete(c)) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return header_complete(c);  // a client that sent its request and closed its side
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// The "page-host" thread: accepts connections and holds each until its request header is whole, then
// hands it to a worker. Waiting costs no thread, a silent or slow one is dropped at its deadline, and
// past kMaxWaiting the oldest waiting one goes.
void connection_loop(HostState& h) {
    const int listener = h.server->listening_socket();
    std::deque<Connection> waiting;  // oldest first
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign({{listener, POLLIN, 0}, {h.wake_fd, POLLIN, 0}});
        auto next = Clock::now() + std::chrono::seconds(1);
        for (const Connection& c : waiting) {
            fds.push_back({c.fd, POLLIN, 0});
            next = std::min(next, c.deadline);
        }
        if (::poll(fds.data(), fds.size(), millis_until(next)) < 0 && errno != EINTR) continue;

        // Every waiting connection first, so those that sent nothing are dropped before new ones come.
        std::deque<Connection> still;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Connection& c = waiting[i];
            const short got = fds[i + 2].revents;
            if (got != 0 && !read_waiting(c)) {
                close_connection(c);
            } else if (header_complete(c)) {
                hand_to_worker(h, std::move(c));
            } else if (now >= c.deadline) {
                close_connection(c);
            } else {
                still.push_back(std::move(c));
            }
        }
        waiting.swap(still);

        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            (void)!::read(h.wake_fd, &count, sizeof count);
            std::deque<Connection> back;
            {
                std::lock_guard lock(h.connections_mutex);
                back.swap(h.returned);
            }
            for (Connection& c : back) {
                // A pipelined request may already be whole.
                if (header_complete(c)) hand_to_worker(h, std::move(c));
                else waiting.push_back(std::move(c));
            }
        }

        if (fds[0].revents & POLLIN) {
            for (;;) {
                const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;  // EAGAIN: all taken; EMFILE: the oldest waiting ones go below
                if (waiting.size() >= kMaxWaiting) {
                    close_connection(waiting.front());
                    waiting.pop_front();
                }
                waiting.push_back(Connection{fd, {}, Clock::now() + kHeaderWait});
            }
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: make room, or the listening queue would hold the page's calls back.
                const std::size_t drop = std::min<std::size_t>(waiting.size(), 16);
                for (std::size_t i = 0; i < drop; ++i) {
                    close_connection(waiting.front());
                    waiting.pop_front();
                }
            }
        }
    }
}

}  // namespace

Result<std::string> start(Services services) {
    HostState& h = host();
    if (h.server) return make_error("o host da interface já está em execução");
    h.services = std::move(services);
    h.token = random_token();
    auto server = std::make_unique<PageServer>();
    server->set_payload_max_length(kMaxBodyBytes);
    // A client that waits for "100 Continue" before its body hears the refusal instead.
    server->set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!body_too_large(req)) return 100;
        res.status = 413;
        return 413;
    });
    server->set_pre_routing_handler([&h](const httplib::Request& req, httplib::Response& res) {
        if (token_ok(req, h.token)) return httplib::Server::HandlerResponse::Unhandled;
        send_text(res, 403, "token ausente ou inválido");
        return httplib::Server::HandlerResponse::Handled;
    });
    server->Post(R"(/invoke/(.+))", serve_invoke);
    server->Get("/events", serve_events);
    server->Get("/file", serve_file);
    server->Get(R"(/.*)", serve_embedded);

    const int port = server->bind_to_any_port("127.0.0.1");
    const int listener = server->listening_socket();
    if (port <= 0 || ::listen(listener, kListenBacklog) != 0 ||
        ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK) != 0) {
        return make_error("não foi possível abrir uma porta em 127.0.0.1");
    }
    h.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (h.wake_fd < 0) return make_error("não foi possível abrir uma porta em 127.0.0.1");
    h.origin = "http://127.0.0.1:" + std::to_string(port);
    h.server = std::move(server);
    if (auto started = spawn_thread("page-host", 0, [&h] { connection_loop(h); }); !started) {
        return make_error(started.error());
    }
    return h.origin + "/?token=" + h.token;
}

void broadcast(const std::string& event, const std::string& payload_json) {
    std::string message = "{\"event\":";
    json::append_string(message, event);
    message += ",\"payload\":" + (payload_json.empty() ? std::string("null") : payload_json) + "}";
    HostState& h = host();
    {
        std::lock_guard lock(h.mutex);
        for (auto& client : h.clients) client->queue.push_back(message);
    }
    h.wake.notify_all();
}

}  // namespace mv::platform::page_host
