// Provides: a stand-in for Explorer and PowerShell that starts nothing and records each request (the
// launch it would make, the file it would put on the clipboard) for tests to read; the latest 64 only.
// Leaves out: any real file manager or clipboard of the Linux desktop.
#include "platform/desktop.h"

#include <deque>
#include <mutex>

namespace mv::platform::desktop {

namespace {

// A program that runs for weeks makes requests without end; the tests read a few at a time.
constexpr std::size_t kKeptRequests = 64;

struct Recorder {
    std::mutex mu;
    std::deque<Request> requests;
    bool clipboard_fails = false;

    void record(Request request) {
        if (requests.size() == kKeptRequests) requests.pop_front();
        requests.push_back(std::move(request));
    }
};

Recorder& recorder() {
    static Recorder& r = *new Recorder;
    return r;
}

}  // namespace

bool explorer_reads_as_switch(std::string_view path) { return !path.empty() && path.front() == ','; }

Status open_in_explorer(const std::string& argument) {
    std::lock_guard lock(recorder().mu);
    recorder().record(Request{explorer_launch(argument), {}});
    return {};
}

Status open_file_in_explorer(const std::string& file, bool reveal) {
    std::lock_guard lock(recorder().mu);
    recorder().record(Request{explorer_file_launch(file, reveal), {}});
    return {};
}

Status copy_file_to_clipboard(const std::string& file) {
    std::lock_guard lock(recorder().mu);
    if (recorder().clipboard_fails) return make_error("exit code 1");
    recorder().record(Request{clipboard_launch(file), file});
    return {};
}

std::vector<Request> take_requests() {
    std::lock_guard lock(recorder().mu);
    std::deque<Request> taken = std::exchange(recorder().requests, {});
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void set_clipboard_fails(bool fails) {
    std::lock_guard lock(recorder().mu);
    recorder().clipboard_fails = fails;
}

}  // namespace mv::platform::desktop
