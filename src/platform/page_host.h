#pragma once
// How the page reaches the program: its files, its calls and the events sent to it. On Windows the
// main window's web view serves it; on Linux a local HTTP host on 127.0.0.1 stands in for the window.
#include <functional>
#include <optional>
#include <string>

#include "util/result.h"

namespace mv::platform::page_host {

struct File {
    std::string bytes;
    std::string content_type;
};

// Answers one call of the page exactly once, from any thread: ok with the result's compact JSON,
// or not ok with the error text.
using Reply = std::function<void(bool ok, std::string json_or_text)>;

struct Services {
    // The page's call of a named command with its argument object as JSON text. Runs on the main
    // thread; answers through `reply`, at once or later.
    std::function<void(const std::string& name, const std::string& args_json, Reply reply)> call;
    // A file of the interface itself, by its path ("/index.html", "/assets/...").
    std::function<std::optional<File>(const std::string& path)> embedded;
    // Whether the page may read this local file (the clips folder and below).
    std::function<bool(const std::string& path)> file_allowed;
    // The content type of a served file, from its name.
    std::function<std::string(const std::string& path)> content_type;
};

// Starts serving pages with `services`. Linux: the address of the local host, token included,
// "http://127.0.0.1:{port}/?token={token}". Windows: empty (the window's web view serves pages).
Result<std::string> start(Services services);

// Sends an event with a JSON payload to every open page; nothing when none is open.
void broadcast(const std::string& event, const std::string& payload_json);

}  // namespace mv::platform::page_host
