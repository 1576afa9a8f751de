// A small program that tests start as a child process.
//   args               prints each argument after "args" as hex of its UTF-8 bytes, one per line
//   sleep MS [CODE]    sleeps MS milliseconds, then exits with CODE (default 0)
//   spin MS [THREADS]  keeps the processor busy for MS milliseconds, beside THREADS more threads that sleep
//   exit CODE          exits with CODE at once
//   cat                copies standard input to standard output
//   stderr TEXT        writes TEXT to standard error and exits 0
//   env NAME           prints the variable's value as hex of its UTF-8 bytes (exit 3 when unset)
//   hotkey VK FILE MS  Windows: holds the hotkey VK (no modifiers), writes FILE once it holds it, sleeps MS
//   window W H [announce]
//                      (Windows) opens a W x H window at the screen's corner, brings it to the front
//                      and stays until ended; each WM_APP brings it to the front again. With announce it
//                      also raises EVENT_SYSTEM_FOREGROUND for it, first for its client area (an object id
//                      the hook must ignore), then for the window: Wine raises none on its own
//   hold-instance HOW FILE MS
//                      Windows: holds the program's single-instance name as HOW says, writes FILE once it
//                      holds it, then sleeps MS without taking in any message: "hung" with the program's
//                      hand-over window too (a copy hung in its exit), "no-window" without it, "no-access"
//                      with a name that no one else may open; "exiting-moving", "exiting-still",
//                      "exiting-late", "exiting-unknown" and "exiting-stopped-reader" with a hand-over window
//                      that answers as a copy in its exit does: it refuses every start and tells its exit's
//                      progress, a figure that moves on at each question (told at once, or 2.5 s late), stays
//                      the same (told at once, read afresh), is unknown (told at once), or was read once when
//                      it began to hold the name (told at once, ever older); these take in messages meanwhile
//   line               Windows: prints its whole command line, as the system handed it over, as hex
//   spawn MS PROG ...  starts PROG with the arguments after it (standard streams on the null device),
//                      prints its process id, then sleeps MS milliseconds before exiting 0: with 0 the
//                      program it started is left without its parent
//   -hide_banner ...   stands in for FFmpeg: when MIREVOLT_CHILD_ARGS_FILE names a file, writes there
//                      (Windows) its process id in decimal, then each argument, as hex lines; sleeps 60 s
// Whatever the mode, when MIREVOLT_CHILD_LINE_FILE names a file (Windows), the whole command line is first
// appended to it as one hex line: a copy planted under another program's name tells that it was started.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;
#endif

namespace {

std::string hex_of(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string line;
    for (unsigned char c : bytes) {
        line += kHex[c >> 4];
        line += kHex[c & 0xF];
    }
    return line;
}

std::optional<std::string> env_value(const std::string& name) {
#ifdef _WIN32
    std::wstring wide(name.begin(), name.end());
    const wchar_t* value = _wgetenv(wide.c_str());
    if (!value) return std::nullopt;
    int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, value, -1, s.data(), n, nullptr, nullptr);
    return s;
#else
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
#endif
}

#ifdef _WIN32
bool g_announce = false;

void to_front(HWND hwnd) {
    SetForegroundWindow(hwnd);
    if (!g_announce) return;
    NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, hwnd, OBJID_CLIENT, CHILDID_SELF);
    NotifyWinEvent(EVENT_SYSTEM_FOREGROUND, hwnd, OBJID_WINDOW, CHILDID_SELF);
}

int open_window(int width, int height, bool announce) {
    g_announce = announce;
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == WM_APP) {
            to_front(hwnd);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, w, l);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"MirevoltTestChildWindow";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"child", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                                nullptr, wc.hInstance, nullptr);
    if (!hwnd) return 3;
    to_front(hwnd);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}
#endif

#ifdef _WIN32
std::string utf8_of(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), n, nullptr, nullptr);
    return s;
}

void record_command_line() {
    const auto file = env_value("MIREVOLT_CHILD_LINE_FILE");
    if (!file) return;
    const std::wstring wide(file->begin(), file->end());  // the tests' temporary folders are ASCII
    if (std::FILE* out = _wfopen(wide.c_str(), L"ab")) {
        std::fprintf(out, "%s\n", hex_of(utf8_of(GetCommandLineW())).c_str());
        std::fclose(out);
    }
}

std::wstring wide_of(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// One argument quoted by the rules the C runtime reads back.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, L'\\');
    return out + L"\"";
}
#endif

// Starts args[3..] and returns its process id, or 0.
unsigned long spawn_detached(const std::vector<std::string>& args) {
#ifdef _WIN32
    std::wstring line;
    for (std::size_t i = 3; i < args.size(); ++i) line += (line.empty() ? L"" : L" ") + quoted(wide_of(args[i]));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const std::wstring program = wide_of(args[3]);
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &si, &pi)) {
        return 0;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::size_t i = 3; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? static_cast<unsigned long>(pid) : 0;
#endif
}

#ifdef _WIN32
// The hand-over protocol of the program's single-instance guard, as a copy in its exit answers it: a progress answer
// carries the figure in its low 40 bits and how many milliseconds ago it was read above them.
constexpr ULONG_PTR kCopyDataTag = 0x4D560001;
constexpr UINT kExitProgressAsked = WM_APP + 1;
constexpr LRESULT kRefusedWhileExiting = 0x4D56;
// "exiting-moving", "exiting-still", "exiting-late", "exiting-unknown" (a progress it cannot tell) or
// "exiting-stopped-reader" (one figure, read when the copy began to hold the guard, told ever after with its age)
std::string g_exit_answers;
ULONGLONG g_held_since = 0;

LRESULT CALLBACK exiting_copy_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    static std::uint64_t progress = 100;
    if (msg == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        return cds && cds->dwData == kCopyDataTag ? kRefusedWhileExiting : FALSE;
    }
    if (msg == kExitProgressAsked) {
        if (g_exit_answers == "exiting-still") return 7;
        if (g_exit_answers == "exiting-unknown") return static_cast<LRESULT>(~std::uint64_t{0});
        if (g_exit_answers == "exiting-stopped-reader") {
            return static_cast<LRESULT>((GetTickCount64() - g_held_since) << 40 | 7);
        }
        if (g_exit_answers == "exiting-late") Sleep(2500);
        return static_cast<LRESULT>(++progress);
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

int hold_instance(const std::string& how, const std::string& ready, long ms) {
    SECURITY_DESCRIPTOR sd;
    ACL empty;
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    const bool no_access = how == "no-access";
    if (no_access) {
        // A list that grants nothing: every open of the name by anyone else is refused.
        if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
            !InitializeAcl(&empty, sizeof empty, ACL_REVISION) || !SetSecurityDescriptorDacl(&sd, TRUE, &empty, FALSE)) {
            return 3;
        }
    }
    HANDLE mutex = CreateMutexW(no_access ? &sa : nullptr, TRUE, L"Local\\Mirevolt-instance");
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 3;
    const bool exiting = how.rfind("exiting-", 0) == 0;
    g_exit_answers = how;
    g_held_since = GetTickCount64();
    if (how == "hung" || exiting) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = exiting ? exiting_copy_proc : DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"MirevoltInstanceWindow";
        RegisterClassW(&wc);
        if (!CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr)) {
            return 3;
        }
    }
    if (std::FILE* f = _wfopen(std::wstring(ready.begin(), ready.end()).c_str(), L"wb")) std::fclose(f);
    if (!exiting) {
        Sleep(static_cast<DWORD>(ms));
        return 0;
    }
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(ms);
    MSG msg;
    while (GetTickCount64() < until) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    return 0;
}
#endif

int run(const std::vector<std::string>& args) {
#ifdef _WIN32
    record_command_line();
#endif
    if (args.size() < 2) return 2;
    const std::string& mode = args[1];
    if (mode == "args") {
        for (std::size_t i = 2; i < args.size(); ++i) std::printf("%s\n", hex_of(args[i]).c_str());
        std::fflush(stdout);
        return 0;
    }
    if (mode == "-hide_banner") {
        if (const auto file = env_value("MIREVOLT_CHILD_ARGS_FILE")) {
            const std::string part = *file + ".part";
            if (FILE* out = std::fopen(part.c_str(), "wb")) {
#ifdef _WIN32
                std::fprintf(out, "%s\n", hex_of(std::to_string(GetCurrentProcessId())).c_str());
#endif
                for (std::size_t i = 1; i < args.size(); ++i) std::fprintf(out, "%s\n", hex_of(args[i]).c_str());
                std::fclose(out);
                std::rename(part.c_str(), file->c_str());
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode == "sleep" && args.size() >= 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[2].c_str())));
        return args.size() >= 4 ? std::atoi(args[3].c_str()) : 0;
    }
    // Reads and drops its standard input as an FFmpeg reads the sound it is fed, and ends after that many
    // milliseconds with the code given.
    if (mode == "drain" && args.size() >= 3) {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        std::thread([] {
            static char buf[65536];
            while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
            }
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[2].c_str())));
        std::fflush(stdout);
        std::_Exit(args.size() >= 4 ? std::atoi(args[3].c_str()) : 0);
    }
    if (mode == "spin" && args.size() >= 3) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(args[2].c_str()));
        std::vector<std::thread> sleepers;
        for (int i = 0; args.size() >= 4 && i < std::atoi(args[3].c_str()); ++i) {
            sleepers.emplace_back([until] { std::this_thread::sleep_until(until); });
        }
        volatile std::uint64_t turns = 0;
        while (std::chrono::steady_clock::now() < until) turns = turns + 1;
        for (std::thread& t : sleepers) t.join();
        return 0;
    }
    if (mode == "spawn" && args.size() >= 4) {
        const unsigned long pid = spawn_detached(args);
        if (pid == 0) return 3;
        std::printf("%lu\n", pid);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[2].c_str())));
        return 0;
    }
    if (mode == "env" && args.size() >= 3) {
        const auto value = env_value(args[2]);
        if (!value) return 3;
        std::printf("%s\n", hex_of(*value).c_str());
        std::fflush(stdout);
        return 0;
    }
    if (mode == "exit" && args.size() >= 3) return std::atoi(args[2].c_str());
    if (mode == "cat") {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
        std::fflush(stdout);
        return 0;
    }
    // Copies standard input into a file, and stops reading for a while once it has read that many bytes,
    // as an FFmpeg does while its disk flushes.
    if (mode == "stall-stdin" && args.size() >= 5) {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        const long long stall_after = std::atoll(args[2].c_str());
        std::FILE* out = std::fopen(args[4].c_str(), "wb");
        if (!out) return 3;
        char buf[4096];
        long long total = 0;
        bool stalled = false;
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
            std::fwrite(buf, 1, n, out);
            total += static_cast<long long>(n);
            if (!stalled && total >= stall_after) {
                stalled = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[3].c_str())));
            }
        }
        std::fclose(out);
        return 0;
    }
#ifdef _WIN32
    if (mode == "line") {
        std::printf("%s\n", hex_of(utf8_of(GetCommandLineW())).c_str());
        std::fflush(stdout);
        return 0;
    }
    if (mode == "hotkey" && args.size() >= 5) {
        if (!RegisterHotKey(nullptr, 1, MOD_NOREPEAT, static_cast<UINT>(std::atoi(args[2].c_str())))) return 3;
        if (std::FILE* f = _wfopen(std::wstring(args[3].begin(), args[3].end()).c_str(), L"wb")) std::fclose(f);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(args[4].c_str())));
        return 0;
    }
    if (mode == "hold-instance" && args.size() >= 5) return hold_instance(args[2], args[3], std::atol(args[4].c_str()));
    if (mode == "window" && args.size() >= 4) {
        return open_window(std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                           args.size() >= 5 && args[4] == "announce");
    }
#endif
    if (mode == "stderr" && args.size() >= 3) {
        std::fprintf(stderr, "%s", args[2].c_str());
        return 0;
    }
    return 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, s.data(), n, nullptr, nullptr);
        args.push_back(std::move(s));
    }
    return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
