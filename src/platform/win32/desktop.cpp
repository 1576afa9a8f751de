// Provides: Explorer started and let go, and PowerShell's Set-Clipboard waited for, both through the
// process layer (argument vectors quoted for CommandLineToArgvW, no console window).
// Leaves out: a record of requests, which only the Linux stand-in keeps.
#include "platform/desktop.h"

#include <chrono>

#include "platform/process.h"

namespace mv::platform::desktop {

namespace {

ProcessOptions options_of(const Launch& launch) {
    ProcessOptions options;
    options.argv = launch.argv;
    options.env = launch.env;
    options.args_verbatim = launch.verbatim;
    return options;
}

}  // namespace

bool explorer_reads_as_switch(std::string_view path) {
    return !path.empty() && (path.front() == '/' || path.front() == ',');
}

Status open_in_explorer(const std::string& argument) {
    auto started = start_process(options_of(explorer_launch(argument)));
    if (!started) return make_error(started.error());
    return {};
}

Status open_file_in_explorer(const std::string& file, bool reveal) {
    auto started = start_process(options_of(explorer_file_launch(file, reveal)));
    if (!started) return make_error(started.error());
    return {};
}

Status copy_file_to_clipboard(const std::string& file) {
    auto started = start_process(options_of(clipboard_launch(file)));
    if (!started) return make_error(started.error());
    // No time limit of our own: PowerShell ends when the copy is done.
    const std::optional<int> code = started->wait_for(std::chrono::hours(24 * 40));
    if (!code) return make_error("PowerShell não terminou");
    if (*code != 0) return make_error("exit code " + std::to_string(*code));
    return {};
}

std::vector<Request> take_requests() { return {}; }
void set_clipboard_fails(bool) {}

}  // namespace mv::platform::desktop
