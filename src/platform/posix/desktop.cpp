// Provides: a stand-in for Explorer and PowerShell that starts nothing and records each request (the
// launch it would make, the file it would put on the clipboard) for tests to read.
// Leaves out: any real file manager or clipboard of the Linux desktop.
#include "platform/desktop.h"

#include <mutex>

namespace mv::platform::desktop {

namespace {

struct Recorder {
    std::mutex mu;
    std::vector<Request> requests;
    bool clipboard_fails = false;
};

Recorder& recorder() {
    static Recorder& r = *new Recorder;
    return r;
}

}  // namespace

bool explorer_reads_as_switch(std::string_view path) { return !path.empty() && path.front() == ','; }

Status open_in_explorer(const std::string& argument) {
    std::lock_guard lock(recorder().mu);
    recorder().requests.push_back(Request{explorer_launch(argument), {}});
    return {};
}

Status open_file_in_explorer(const std::string& file, bool reveal) {
    std::lock_guard lock(recorder().mu);
    recorder().requests.push_back(Request{explorer_file_launch(file, reveal), {}});
    return {};
}

Status copy_file_to_clipboard(const std::string& file) {
    std::lock_guard lock(recorder().mu);
    if (recorder().clipboard_fails) return make_error("exit code 1");
    recorder().requests.push_back(Request{clipboard_launch(file), file});
    return {};
}

std::vector<Request> take_requests() {
    std::lock_guard lock(recorder().mu);
    return std::exchange(recorder().requests, {});
}

void set_clipboard_fails(bool fails) {
    std::lock_guard lock(recorder().mu);
    recorder().clipboard_fails = fails;
}

}  // namespace mv::platform::desktop
