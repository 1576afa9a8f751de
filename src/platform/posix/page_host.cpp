// Provides: the local interface host on 127.0.0.1 (a system-chosen port, a random token per run):
// the embedded pages, POST /invoke/{name}, server-sent events on /events, clip files on /file.
// Leaves out: any window of its own; a browser opened on the printed address shows the page.
#include "platform/page_host.h"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <vector>

#include "json/write.h"
#include "platform/shell.h"
#include "platform/thread.h"

namespace mv::platform::page_host {

namespace {

constexpr auto kEventWait = std::chrono::seconds(5);
constexpr int kWorkers = 32;  // each open page holds one for its event stream

struct EventClient {
    std::deque<std::string> queue;
};

struct HostState {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::shared_ptr<EventClient>> clients;
    Services services;
    std::string token;
    std::string origin;
    std::unique_ptr<httplib::Server> server;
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
        client->queue.push_back("");  // an opening comment, so the page knows it is connected
        h.clients.push_back(client);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [client, &h](std::size_t, httplib::DataSink& sink) {
            std::deque<std::string> items;
            {
                std::unique_lock lock(h.mutex);
                h.wake.wait_for(lock, kEventWait, [&] { return !client->queue.empty(); });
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
            std::erase(h.clients, client);
        });
}

void serve_file(const httplib::Request& req, httplib::Response& res) {
    HostState& h = host();
    res.set_header("Access-Control-Allow-Origin", "*");
    const std::string path = req.get_param_value("path");
    if (path.empty() || !h.services.file_allowed(path)) return send_text(res, 403, "arquivo fora da pasta de clipes");
    auto stream = std::make_shared<std::ifstream>(path, std::ios::binary);
    if (!*stream) return send_text(res, 404, "não encontrado");
    stream->seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(stream->tellg());
    res.set_content_provider(size, h.services.content_type(path),
                             [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::vector<char> buffer(std::min<std::size_t>(length, 256 * 1024));
                                 stream->clear();
                                 stream->seekg(static_cast<std::streamoff>(offset));
                                 stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                 const auto got = static_cast<std::size_t>(stream->gcount());
                                 return got > 0 && sink.write(buffer.data(), got);
                             });
}

}  // namespace

Result<std::string> start(Services services) {
    HostState& h = host();
    if (h.server) return make_error("o host da interface já está em execução");
    h.services = std::move(services);
    h.token = random_token();
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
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
    if (port <= 0) return make_error("não foi possível abrir uma porta em 127.0.0.1");
    h.origin = "http://127.0.0.1:" + std::to_string(port);
    h.server = std::move(server);
    httplib::Server* raw = h.server.get();
    if (auto started = spawn_thread("page-host", 0, [raw] { raw->listen_after_bind(); }); !started) {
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
