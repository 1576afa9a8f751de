// The Linux page host with the program's own window operations: what the native side sends reaches
// a page connected to the event stream.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "app.h"
#include "main/startup.h"
#include "platform/page_host.h"
#include "platform/shell.h"
#include "support/test_support.h"

namespace mv {
namespace {

using namespace std::chrono_literals;

TEST(PageHost, OpeningTheWindowAgainSendsItsOperationsAndTheRouteToOpenPages) {
    platform::page_host::Services services;
    services.call = [](const std::string&, const std::string&, platform::page_host::Reply reply) { reply(true, "null"); };
    services.embedded = [](const std::string&) { return std::optional<platform::page_host::File>(); };
    services.file_allowed = [](const std::string&) { return false; };
    services.content_type = [](const std::string&) { return std::string("text/plain"); };
    auto address = platform::page_host::start(services);
    ASSERT_TRUE(address) << address.error();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*address, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))")))
        << *address;
    const int port = std::stoi(m[1]);
    const std::string token = m[2];

    std::mutex mutex;
    std::string received;
    auto seen = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        return received.find(text) != std::string::npos;
    };
    httplib::Client client("127.0.0.1", port);
    std::thread reader([&] {
        client.Get("/events?token=" + token, [&](const char* data, std::size_t n) {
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

}  // namespace
}  // namespace mv
