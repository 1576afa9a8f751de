/*
 * Connects the web page to the program. page_services hands the page host a call handler, the
 * embedded assets, a read-permission check and content types, and start_interface starts the host
 * with them. handle_page_call parses each call's JSON arguments and answers four shell commands
 * itself: listener ids, the file dialog and dragging clips out. It refuses any other "plugin:"
 * name and passes the rest to dispatch_command.
 */
#include "interface/interface.h"

#include <atomic>
#include <cstdio>

#include "app.h"
#include "clips/clips.h"
#include "commands/commands.h"
#include "interface/assets.h"
#include "json/value.h"
#include "json/write.h"
#include "log.h"
#include "platform/file_dialog.h"
#include "platform/file_drag.h"
#include "platform/fs.h"

namespace mv {

namespace {

// Listener ids come from one process-wide counter starting at 1; unlisten does not give them back.
std::atomic<std::uint64_t> next_listener{1};

using platform::page_host::Reply;

void reply_result(const Reply& reply, const Result<std::string>& result) {
    if (result) {
        reply(true, *result);
    } else {
        reply(false, result.error());
    }
}

// A missing or non-string member reads as empty text, and in flag_member anything but JSON true
// reads as false, so optional dialog fields need no checks.
std::string text_member(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    return v && v->kind() == json::Value::Kind::string ? v->string() : std::string();
}

bool flag_member(const json::Value& object, std::string_view key) {
    const json::Value* v = object.find(key);
    return v && v->kind() == json::Value::Kind::boolean && v->as_bool();
}

void open_dialog(const json::Value& args, const Reply& reply) {
    static const json::Value kNone = json::Value::object({});
    const json::Value* found = args.find("options");
    // Missing options behave as an empty object: a single-file dialog with no title, default path
    // or filters.
    const json::Value& options = found ? *found : kNone;
    platform::FileDialogOptions spec;
    spec.directory = flag_member(options, "directory");
    spec.multiple = flag_member(options, "multiple");
    spec.default_path = text_member(options, "defaultPath");
    spec.title = text_member(options, "title");
    // Filters that are not an array, and extensions that are not strings, are skipped; a filter
    // without a name keeps an empty name.
    if (const json::Value* filters = options.find("filters"); filters && filters->kind() == json::Value::Kind::array) {
        for (const json::Value& filter : filters->elements()) {
            std::vector<std::string> extensions;
            if (const json::Value* ext = filter.find("extensions"); ext && ext->kind() == json::Value::Kind::array) {
                for (const json::Value& e : ext->elements()) {
                    if (e.kind() == json::Value::Kind::string) extensions.push_back(e.string());
                }
            }
            spec.filters.emplace_back(text_member(filter, "name"), std::move(extensions));
        }
    }
    auto chosen = platform::open_file_dialog(spec);
    if (!chosen) return reply(false, chosen.error());
    std::string out;
    // A cancelled dialog and an empty choice both answer JSON null. A single-choice dialog answers
    // one string, and a multiple one answers an array such as ["/a","/b"].
    if (!chosen->has_value() || (*chosen)->empty()) {
        out = "null";
    } else if (!spec.multiple) {
        json::append_string(out, (*chosen)->front());
    } else {
        out = "[";
        for (const std::string& path : **chosen) {
            // The buffer holds only "[" until the first path is written, so a comma goes before
            // every path but the first.
            if (out.size() > 1) out += ',';
            json::append_string(out, path);
        }
        out += ']';
    }
    reply(true, out);
}

// Only clips and their shared copies may leave the window.
void drag_out(App& app, const json::Value& args, const Reply& reply) {
    const json::Value* items = args.find("item");
    if (!items || items->kind() != json::Value::Kind::array || items->elements().empty()) {
        return reply(false, "argumento inválido para plugin:drag|start_drag: item");
    }
    std::vector<std::string> paths;
    // Every item is checked and resolved before the drag starts, so one bad item refuses the whole
    // drag.
    for (const json::Value& item : items->elements()) {
        // A NUL would cut the path short at the system call.
        if (item.kind() != json::Value::Kind::string || item.string().find('\0') != std::string::npos) {
            return reply(false, "argumento inválido para plugin:drag|start_drag: item");
        }
        auto clip = resolve_library_file(app, item.string());
        if (!clip) return reply(false, clip.error());
        paths.push_back(*clip);
    }
    if (auto dragged = platform::drag_files_out(paths); !dragged) return reply(false, dragged.error());
    reply(true, "null");
}

}  // namespace

void handle_page_call(App& app, const std::string& name, const std::string& args_json, Reply reply) {
    auto args = json::parse_value(args_json);
    // The arguments must be a JSON object; the reply tells a parse error apart from valid JSON of
    // another kind.
    if (!args || args->kind() != json::Value::Kind::object) {
        return reply(false, "argumentos inválidos para " + name + ": " +
                                (args ? std::string("não é um objeto JSON") : args.error()));
    }
    if (name == "plugin:event|listen") return reply(true, std::to_string(next_listener++));
    if (name == "plugin:event|unlisten") return reply(true, "null");
    if (name == "plugin:dialog|open") return open_dialog(*args, reply);
    if (name == "plugin:drag|start_drag") return drag_out(app, *args, reply);
    // The four shell commands are matched above; any other "plugin:" name stops here and never
    // reaches the command layer.
    if (name.starts_with("plugin:")) return reply(false, "comando não permitido: " + name);

    const bool handled =
        dispatch_command(app, name, std::move(*args), [reply](Result<std::string> r) { reply_result(reply, r); });
    if (!handled) reply(false, "comando desconhecido: " + name);
}

bool page_may_read(const std::string& path) {
    auto folder = asset_scope_folder();
    // With no clips folder, or an empty one, the page may read no local file at all.
    if (!folder || folder->empty()) return false;
    // The clips as the list shows them, links it follows included, and the previews made of them.
    return is_clip_of(path, *folder) || is_library_file(path, *folder);
}

platform::page_host::Services page_services(App& app) {
    platform::page_host::Services services;
    // Captures the App by reference, so the host must not make calls after the App is gone.
    services.call = [&app](const std::string& name, const std::string& args, Reply reply) {
        handle_page_call(app, name, args, std::move(reply));
    };
    services.embedded = [](const std::string& path) { return embedded_file(path); };
    services.file_allowed = page_may_read;
    services.content_type = [](const std::string& path) { return content_type_of(path); };
    return services;
}

void start_interface(App& app) {
    auto address = platform::page_host::start(page_services(app));
    if (!address) {
        log_line("falha ao iniciar a interface: " + address.error());
        return;
    }
    // An empty address is neither logged nor printed.
    if (address->empty()) return;
    log_line("interface em " + *address);
    std::printf("%s\n", address->c_str());
    // Flushing sends the address out at once, even when stdout is a buffered pipe.
    std::fflush(stdout);
}

}  // namespace mv
