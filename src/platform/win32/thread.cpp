// Provides: detached threads with the stack size as a reservation, named through SetThreadDescription; an
// exception that escapes a body ends only its thread, with a log line; the time-critical priority for a
// thread that keeps pace with the clock.
// Leaves out: names where kernel32 has no SetThreadDescription (older systems): the thread runs unnamed.
#include "platform/thread.h"

#include <windows.h>

#include <exception>
#include <memory>

#include "log.h"
#include "platform/fs.h"
#include "platform/win32/utf16.h"

namespace mv::platform {

namespace {

using SetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

struct ThreadBackend {
    SetDescriptionFn set_description = nullptr;
    GetDescriptionFn get_description = nullptr;

    ThreadBackend() {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (!kernel) return;
        set_description =
            reinterpret_cast<SetDescriptionFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
        get_description =
            reinterpret_cast<GetDescriptionFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "GetThreadDescription")));
    }
};

const ThreadBackend& backend() {
    static const ThreadBackend b;
    return b;
}

struct ThreadStart {
    std::string name;
    std::wstring wide_name;
    std::function<void()> body;
};

// An exception that left a thread would end the whole program: it ends only its own thread and is logged.
void report_escaped(const std::string& name, const char* what) noexcept {
    try {
        log_line("thread " + (name.empty() ? std::string("sem nome") : name) + " encerrada por exceção: " + what);
    } catch (...) {
    }
}

DWORD WINAPI thread_entry(LPVOID param) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(param));
    if (!start->wide_name.empty() && backend().set_description) {
        backend().set_description(GetCurrentThread(), start->wide_name.c_str());
    }
    try {
        start->body();
    } catch (const std::exception& e) {
        report_escaped(start->name, e.what());
    } catch (...) {
        report_escaped(start->name, "exceção desconhecida");
    }
    return 0;
}

Result<HANDLE> create_thread(const std::string& name, std::size_t stack_size, std::function<void()> body) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{name, win32::to_wide(name), std::move(body)});
    const DWORD flags = stack_size ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
    HANDLE h = CreateThread(nullptr, stack_size, thread_entry, start.get(), flags, nullptr);
    if (!h) return make_error(os_error_text(last_os_error()));
    start.release();  // the thread owns it now
    return h;
}

}  // namespace

Status spawn_thread(const std::string& name, std::size_t stack_size, std::function<void()> body) {
    auto h = create_thread(name, stack_size, std::move(body));
    if (!h) return make_error(h.error());
    CloseHandle(*h);
    return {};
}

Status run_on_thread_and_wait(std::size_t stack_size, std::function<void()> body) {
    auto h = create_thread({}, stack_size, std::move(body));
    if (!h) return make_error(h.error());
    WaitForSingleObject(*h, INFINITE);
    CloseHandle(*h);
    return {};
}

void raise_current_thread_priority() { (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL); }

std::string current_thread_name() {
    if (!backend().get_description) return {};
    PWSTR text = nullptr;
    if (FAILED(backend().get_description(GetCurrentThread(), &text)) || !text) return {};
    std::string name = win32::to_utf8(text);
    LocalFree(text);
    return name;
}

}  // namespace mv::platform
