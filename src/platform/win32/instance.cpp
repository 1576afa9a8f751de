// Provides: one instance per logon session (a named mutex); a second start's arguments sent by WM_COPYDATA.
// Leaves out: data_dir, which only the Linux backend needs for its lock file.
#include "platform/instance.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/win32/utf16.h"

namespace mv::platform {

namespace {

const wchar_t kMutexName[] = L"Local\\Mirevolt-instance";
const wchar_t kWindowClass[] = L"MirevoltInstanceWindow";
// Tells our message apart from any other WM_COPYDATA that may reach the window.
constexpr ULONG_PTR kCopyDataTag = 0x4D560001;

struct InstanceBackend {
    HANDLE mutex = nullptr;  // held for the life of the process
    HWND window = nullptr;
    SecondInstanceCallback on_second;
};

InstanceBackend& backend() {
    static InstanceBackend b;
    return b;
}

// The message: the working folder, then each argument, every text ended by a NUL (which no
// argument or path on Windows can contain).
std::wstring encode_message(const std::vector<std::string>& args, const std::string& cwd) {
    std::wstring out = win32::to_wide(cwd);
    out += L'\0';
    for (const auto& a : args) {
        out += win32::to_wide(a);
        out += L'\0';
    }
    return out;
}

bool decode_message(std::wstring_view data, std::vector<std::string>& args, std::string& cwd) {
    std::vector<std::string> texts;
    while (!data.empty()) {
        const std::size_t end = data.find(L'\0');
        if (end == std::wstring_view::npos) return false;
        texts.push_back(win32::to_utf8(data.substr(0, end)));
        data.remove_prefix(end + 1);
    }
    if (texts.empty()) return false;
    cwd = std::move(texts.front());
    args.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
    return true;
}

LRESULT CALLBACK instance_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (!cds || cds->dwData != kCopyDataTag || cds->cbData % sizeof(wchar_t) != 0) return FALSE;
        std::vector<std::string> args;
        std::string cwd;
        const bool ok = decode_message(
            std::wstring_view(static_cast<const wchar_t*>(cds->lpData), cds->cbData / sizeof(wchar_t)), args, cwd);
        // Let the second start go before the callback opens windows.
        ReplyMessage(ok ? TRUE : FALSE);
        if (ok && backend().on_second) backend().on_second(std::move(args), std::move(cwd));
        return ok ? TRUE : FALSE;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void hand_over_to_first(const std::vector<std::string>& args, const std::string& cwd) {
    // The first instance makes its window right after the mutex; give it a moment if it is starting too.
    HWND target = nullptr;
    for (int attempt = 0; attempt < 100 && !target; ++attempt) {
        target = FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, nullptr);
        if (!target) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!target) return;
    DWORD first_pid = 0;
    GetWindowThreadProcessId(target, &first_pid);
    if (first_pid) AllowSetForegroundWindow(first_pid);
    std::wstring message = encode_message(args, cwd);
    COPYDATASTRUCT cds{};
    cds.dwData = kCopyDataTag;
    cds.cbData = static_cast<DWORD>(message.size() * sizeof(wchar_t));
    cds.lpData = message.data();
    DWORD_PTR result = 0;
    SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 5000, &result);
}

}  // namespace

InstanceRole claim_single_instance(const std::string& data_dir, const std::vector<std::string>& args,
                                   const std::string& cwd, SecondInstanceCallback on_second) {
    (void)data_dir;
    InstanceBackend& b = backend();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutexName);
    const DWORD err = GetLastError();
    if (!mutex && err != ERROR_ACCESS_DENIED) {
        return InstanceRole::first;  // no guard to be had; starting beats refusing to start
    }
    if (!mutex || err == ERROR_ALREADY_EXISTS) {
        if (mutex) CloseHandle(mutex);
        hand_over_to_first(args, cwd);
        return InstanceRole::second;
    }
    b.mutex = mutex;
    b.on_second = std::move(on_second);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = instance_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassExW(&wc);
    b.window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    return InstanceRole::first;
}

}  // namespace mv::platform
