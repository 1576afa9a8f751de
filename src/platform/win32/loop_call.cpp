// Provides: call_on_loop and plain window classes for the Windows backends whose windows belong to the loop's thread.
// Leaves out: cancelling work that the loop runs after its caller stopped waiting.
#include "platform/win32/loop_call.h"

#include <chrono>
#include <future>
#include <memory>

#include "platform/shell.h"

namespace mv::platform::win32 {

Status call_on_loop(std::function<Status()> work) {
    if (shell::on_loop_thread()) return work();
    auto result = std::make_shared<std::promise<Status>>();
    auto done = result->get_future();
    shell::post([result, work = std::move(work)] { result->set_value(work()); });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        return make_error("the event loop did not answer");
    }
    return done.get();
}

bool register_plain_class(const wchar_t* name, WNDPROC proc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace mv::platform::win32
