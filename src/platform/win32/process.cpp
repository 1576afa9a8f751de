// Provides: child processes without console windows that inherit only their own handles, the
// kill-on-close job, the process list with each process's image and command line, and a running
// process's priority class and processor time.
// Leaves out: a pipe for standard error (a file or nothing).
#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <mutex>
#include <vector>

#include "platform/fs.h"
#include "platform/win32/utf16.h"
#include "util/utf8.h"

namespace mv::platform {

using win32::to_utf8;
using win32::to_wide;

// Owns the child's process handle and this program's ends of its pipes. Any of them may be null,
// and each one still open is closed when the `Process` is destroyed.
struct Process::Impl {
    HANDLE process = nullptr;
    DWORD pid = 0;
    HANDLE stdout_read = nullptr;  // ours: the child's standard output
    // Ours: the child's standard input. It stays open while a write on another thread still uses it,
    // so its value is never reused under that write; close_stdin then leaves the closing to the last write.
    std::mutex stdin_mutex;
    HANDLE stdin_write = nullptr;
    // Counts `write_stdin` calls that are writing outside the lock; the handle is closed only
    // while this is zero.
    int stdin_writers = 0;
    // Set by `close_stdin`. From then on `write_stdin` refuses, and the last writer to finish
    // closes the handle.
    bool stdin_closing = false;

    ~Impl() {
        if (stdin_write) CloseHandle(stdin_write);
        if (stdout_read) CloseHandle(stdout_read);
        if (process) CloseHandle(process);
    }
};

namespace {

struct ProcessBackend {
    // Every child started with kill_with_program belongs to this job; the system closes the job's
    // last handle when the program ends, however it ends, and that kills the children.
    std::once_flag job_once;
    // Created at most once, on the first start that asks for it. It stays open until the program
    // ends, since closing it kills every child in it.
    HANDLE job = nullptr;
    DWORD job_error = ERROR_SUCCESS;
    // Held while the child's ends are inheritable, so that a start on another thread never hands
    // them to its own child even where the system ignores the handle list.
    std::mutex start_mutex;
};

// Never destroyed: a detached thread may still start or end a child while the process ends.
ProcessBackend& backend() {
    static ProcessBackend& b = *new ProcessBackend;
    return b;
}

// A failed creation is not tried again. The lambda returns normally, so `call_once` counts it as
// done, and each later call gets the same null job and stored error.
HANDLE kill_on_close_job(DWORD& error) {
    ProcessBackend& b = backend();
    std::call_once(b.job_once, [&b] {
        HANDLE job = CreateJobObjectW(nullptr, nullptr);
        if (!job) {
            b.job_error = GetLastError();
            return;
        }
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            b.job_error = GetLastError();
            CloseHandle(job);
            return;
        }
        b.job = job;
    });
    error = b.job_error;
    return b.job;
}

// Handles made for one start, closed when it is over (the child has its own copies by then).
struct ChildEnds {
    std::vector<HANDLE> owned;
    ~ChildEnds() {
        for (HANDLE h : owned) CloseHandle(h);
    }
    // Returns h so a handle can be made and recorded in one expression; on any early return from
    // `start_process` the recorded handles are closed.
    HANDLE keep(HANDLE h) {
        owned.push_back(h);
        return h;
    }
};

Error last_error() { return make_error(os_error_text(last_os_error())); }

// Opens the system's null device, so the child reads end of input or its output goes nowhere.
Result<HANDLE> open_null(DWORD access) {
    HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return h;
}

// Maps `Priority` to the system's class; normal and any value outside the listed ones get the
// normal class.
DWORD priority_class(Priority p) {
    switch (p) {
        case Priority::above_normal: return ABOVE_NORMAL_PRIORITY_CLASS;
        case Priority::high: return HIGH_PRIORITY_CLASS;
        case Priority::below_normal: return BELOW_NORMAL_PRIORITY_CLASS;
        case Priority::normal: break;
    }
    return NORMAL_PRIORITY_CLASS;
}

// `storage` holds the list's memory, and `list` is set only after a successful initialisation. The
// destructor body runs before `storage` is freed, so `DeleteProcThreadAttributeList` sees live
// memory.
struct AttributeList {
    std::vector<unsigned char> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    ~AttributeList() {
        if (list) DeleteProcThreadAttributeList(list);
    }
};

// The program's environment block with `added` in place of variables of the same name (names compare
// without regard to case, as Windows does), in the form CreateProcessW takes.
std::wstring environment_with(const std::vector<std::pair<std::string, std::string>>& added) {
    std::vector<std::wstring> names;
    for (const auto& var : added) names.push_back(to_wide(var.first));
    std::wstring block;
    if (wchar_t* current = GetEnvironmentStringsW()) {
        // The block is a run of NUL-terminated entries ended by an empty one, so stepping past
        // each terminator stops at the final extra NUL.
        for (const wchar_t* e = current; *e; e += wcslen(e) + 1) {
            const std::wstring_view entry(e);
            const bool replaced = std::any_of(names.begin(), names.end(), [&](const std::wstring& name) {
                // An entry matches when the character just past the name's length is '=' and the
                // prefix equals the name ignoring case. With name Path, `PATH=C:\bin` matches,
                // while `PATHEXT=.exe` does not, because its fifth character is E.
                return entry.size() > name.size() && entry[name.size()] == L'=' &&
                       CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                                            static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
            });
            if (!replaced) block.append(entry).push_back(L'\0');
        }
        FreeEnvironmentStringsW(current);
    }
    // Added variables follow every kept entry in the given order; two pairs with the same name are
    // both written.
    for (const auto& var : added) block.append(to_wide(var.first + "=" + var.second)).push_back(L'\0');
    // The extra NUL ends the block. When the current environment can't be read, the block holds
    // only the added variables.
    block.push_back(L'\0');
    return block;
}

}  // namespace

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

std::uint32_t Process::pid() const { return impl_ ? impl_->pid : 0; }

// Waits up to timeout and returns the exit code; a timeout, a failed wait or a failed exit-code
// query gives nullopt.
std::optional<int> Process::wait_for(std::chrono::milliseconds timeout) {
    if (!impl_ || !impl_->process) return std::nullopt;
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    // Negative timeouts become zero, which is a poll. Anything at or above `INFINITE` is capped
    // one below it, so the wait is never unbounded.
    const DWORD wait = ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
    if (WaitForSingleObject(impl_->process, wait) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(impl_->process, &code)) return std::nullopt;
    // The DWORD code is reinterpreted as int, so a code such as 0xC0000000 comes back negative.
    return static_cast<int>(code);
}

void Process::kill() {
    // Ends with exit code 1. The result isn't checked and the end is asynchronous, so `wait_for`
    // is how to learn the child has gone.
    if (impl_ && impl_->process) TerminateProcess(impl_->process, 1);
}

namespace {

// Caller holds impl.stdin_mutex.
void close_stdin_when_unused(Process::Impl& impl) {
    // Closes only once `close_stdin` has asked and no write is using the handle. Clearing
    // `stdin_write` then makes later writes refuse.
    if (impl.stdin_closing && impl.stdin_writers == 0 && impl.stdin_write) {
        CloseHandle(impl.stdin_write);
        impl.stdin_write = nullptr;
    }
}

}  // namespace

// The handle is taken and the writer counted under the lock, but the write itself runs unlocked,
// so `close_stdin` never waits behind a full pipe.
bool Process::write_stdin(std::string_view bytes) {
    if (!impl_) return false;
    HANDLE pipe = nullptr;
    {
        std::lock_guard lock(impl_->stdin_mutex);
        if (!impl_->stdin_write || impl_->stdin_closing) return false;
        pipe = impl_->stdin_write;
        ++impl_->stdin_writers;
    }
    bool ok = true;
    while (ok && !bytes.empty()) {
        // Chunks are capped at 2^30 bytes to fit `WriteFile`'s DWORD count, so a 3 GiB buffer goes
        // out in at least three calls.
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        // A write of zero bytes counts as failure, so the loop can't spin without progress.
        ok = ::WriteFile(pipe, bytes.data(), chunk, &written, nullptr) && written != 0;
        if (ok) bytes.remove_prefix(written);
    }
    // Runs after success or failure alike, so the count always drops, and a `close_stdin` made
    // during the write takes effect here.
    std::lock_guard lock(impl_->stdin_mutex);
    --impl_->stdin_writers;
    close_stdin_when_unused(*impl_);
    return ok;
}

void Process::close_stdin() {
    if (!impl_) return;
    std::lock_guard lock(impl_->stdin_mutex);
    impl_->stdin_closing = true;
    // A second call finds the flag already set and the handle gone, and does nothing more.
    close_stdin_when_unused(*impl_);
}

// Reads until the pipe reports end or an error, which happens once every holder of the child's
// write end has closed it. It then closes this end, so later calls return an empty string.
std::string Process::read_stdout_all() {
    std::string out;
    if (!impl_ || !impl_->stdout_read) return out;
    char buf[16 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(impl_->stdout_read, buf, sizeof buf, &got, nullptr) || got == 0) break;
        out.append(buf, got);
    }
    CloseHandle(impl_->stdout_read);
    impl_->stdout_read = nullptr;
    return out;
}

// Blocks until some output arrives and returns at most 8 KiB. An empty result means end of output
// or an error; the pipe is then closed, so every later call also returns empty.
std::string Process::read_stdout_some() {
    if (!impl_ || !impl_->stdout_read) return {};
    char buf[8 * 1024];
    DWORD got = 0;
    if (ReadFile(impl_->stdout_read, buf, sizeof buf, &got, nullptr) && got > 0) return std::string(buf, got);
    CloseHandle(impl_->stdout_read);
    impl_->stdout_read = nullptr;
    return {};
}

// Builds the three standard handles, limits inheritance to them, creates the child suspended, puts
// it in the job if asked, then resumes it. Any early return closes every handle made so far
// through `ChildEnds` and `Impl`'s destructor.
Result<Process> start_process(const ProcessOptions& options) {
    if (options.argv.empty()) return make_error("no program to start");
    std::wstring command_line = to_wide(options.args_verbatim ? build_verbatim_command_line(options.argv)
                                                              : build_windows_command_line(options.argv));
    // An empty cwd, whether given or absent, makes the child start in this program's current
    // directory.
    std::wstring cwd = options.cwd ? to_wide(*options.cwd) : std::wstring();

    auto impl = std::make_unique<Process::Impl>();
    ChildEnds child;  // the child's ends in this process

    HANDLE child_in = nullptr;
    if (options.stdin_pipe) {
        HANDLE ours = nullptr;
        // Capped at 2^30 bytes; zero leaves the buffer size to the system default.
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(options.stdin_pipe_bytes, 1u << 30));
        // Pipes are made without security attributes, so no end is inheritable until the locked
        // section below.
        if (!CreatePipe(&child_in, &ours, nullptr, size)) return last_error();
        child.keep(child_in);
        impl->stdin_write = ours;
    } else {
        auto h = open_null(GENERIC_READ);
        if (!h) return make_error(h.error());
        child_in = child.keep(*h);
    }

    HANDLE child_out = nullptr;
    if (options.stdout_pipe) {
        HANDLE ours = nullptr;
        if (!CreatePipe(&ours, &child_out, nullptr, 0)) return last_error();
        child.keep(child_out);
        impl->stdout_read = ours;
    } else {
        auto h = open_null(GENERIC_WRITE);
        if (!h) return make_error(h.error());
        child_out = child.keep(*h);
    }

    HANDLE child_err = nullptr;
    // `stderr_to_stdout` is honoured only together with `stdout_pipe`; otherwise the file or the
    // null device is used.
    if (options.stderr_to_stdout && options.stdout_pipe) {
        child_err = child_out;
    } else if (options.stderr_file) {
        // `CREATE_ALWAYS` empties an existing file; others may still open it for reading while the
        // child writes.
        child_err = CreateFileW(to_wide(*options.stderr_file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (child_err == INVALID_HANDLE_VALUE) return last_error();
        child.keep(child_err);
    } else {
        auto h = open_null(GENERIC_WRITE);
        if (!h) return make_error(h.error());
        child_err = child.keep(*h);
    }

    // Exactly these three handles reach the child.
    HANDLE inherited[3] = {child_in, child_out, child_err};
    const std::size_t inherited_count = child_err == child_out ? 2 : 3;  // each handle listed once
    AttributeList attrs;
    SIZE_T attr_size = 0;
    // A first call with no list only reports the size needed; its expected failure is ignored.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    attrs.storage.resize(attr_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.storage.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &attr_size)) return last_error();
    attrs.list = list;
    // The list refers to the `inherited` array rather than copying it, so the array stays in scope
    // until `CreateProcessW` has run.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inherited_count * sizeof(HANDLE), nullptr,
                                   nullptr)) {
        return last_error();
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child_in;
    si.StartupInfo.hStdOutput = child_out;
    si.StartupInfo.hStdError = child_err;
    si.lpAttributeList = list;

    // Suspended so the child runs no code before it is in the job and has its priority. The
    // Unicode flag matches the wide environment block, and the extended flag makes
    // `CreateProcessW` read the attribute list.
    const DWORD flags = CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT | priority_class(options.priority);
    std::wstring environment;
    if (!options.env.empty()) environment = environment_with(options.env);

    PROCESS_INFORMATION pi{};
    {
        // Inheritance is switched on only for these handles and only inside the lock, and switched
        // off again before the lock is dropped.
        std::lock_guard lock(backend().start_mutex);
        for (std::size_t i = 0; i < inherited_count; ++i) {
            SetHandleInformation(inherited[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
        const BOOL created = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags,
                                            environment.empty() ? nullptr : environment.data(),
                                            cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
        // Captured before `SetHandleInformation` can overwrite the last error.
        const DWORD err = GetLastError();
        for (std::size_t i = 0; i < inherited_count; ++i) SetHandleInformation(inherited[i], HANDLE_FLAG_INHERIT, 0);
        if (!created) return make_error(os_error_text(static_cast<int>(err)));
    }

    if (options.kill_with_program) {
        DWORD job_error = ERROR_SUCCESS;
        HANDLE job = kill_on_close_job(job_error);
        // If the job can't be made or joined, the child, which has run nothing yet, is terminated
        // and its handles closed. The stored job error or the assign error is reported.
        if (!job || !AssignProcessToJobObject(job, pi.hProcess)) {
            // Read before `TerminateProcess`, which could replace the last error.
            const DWORD err = job ? GetLastError() : job_error;
            TerminateProcess(pi.hProcess, 1);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            return make_error(os_error_text(static_cast<int>(err)));
        }
    }
    // Set again on the suspended child: some Windows compatibility layers ignore the creation flag.
    SetPriorityClass(pi.hProcess, priority_class(options.priority));
    ResumeThread(pi.hThread);
    // Only the process handle lives on in `Impl`; the thread handle is not kept.
    CloseHandle(pi.hThread);

    impl->process = pi.hProcess;
    impl->pid = pi.dwProcessId;
    return Process(std::move(impl));
}

// Lists processes in snapshot order with each image's file name and parent id. A snapshot that
// can't be taken gives nullopt, while one that yields no entry gives an empty list.
std::optional<std::vector<ProcessEntry>> process_snapshot() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<ProcessEntry> list;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
        list.push_back(ProcessEntry{entry.th32ProcessID, to_utf8(entry.szExeFile), entry.th32ParentProcessID});
    }
    CloseHandle(snap);
    return list;
}

std::optional<std::string> process_image_path(std::uint32_t pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return std::nullopt;
    // Room for 1024 characters. `size` goes in as the capacity and comes back as the length
    // without the terminator; a longer path makes the query fail and gives nullopt.
    std::vector<wchar_t> buf(1024);
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD code = 0;
    // A process that has exited but can still be opened gives nullopt instead of a path.
    const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    const BOOL ok = running && QueryFullProcessImageNameW(h, 0, buf.data(), &size);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return win32::to_utf8(std::wstring_view(buf.data(), size));  // an unpaired surrogate reads as U+FFFD
}

std::optional<std::vector<std::string>> process_arguments(std::uint32_t pid) {
    // The command line as the process's own parameter block holds it (the structures winternl.h
    // documents), read from outside: this works on every Windows version and under Wine.
    using QueryFn = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    // Looked up once per program; without the function every call gives nullopt.
    static const auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    if (!query) return std::nullopt;
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!h) return std::nullopt;
    const auto read = [h](const void* at, void* into, std::size_t size) {
        SIZE_T got = 0;
        return ReadProcessMemory(h, at, into, size, &got) && got == size;
    };
    std::optional<std::wstring> line;
    PROCESS_BASIC_INFORMATION basic{};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    // Each step follows a pointer in the other process and copies what it points to: basic
    // information gives the PEB address, the PEB gives the parameters, and these give the
    // command-line buffer. A negative status, a null pointer, a short read or an empty line stops
    // the chain.
    if (query(h, ProcessBasicInformation, &basic, sizeof basic, nullptr) >= 0 && basic.PebBaseAddress &&
        read(basic.PebBaseAddress, &peb, sizeof peb) && peb.ProcessParameters &&
        read(peb.ProcessParameters, &parameters, sizeof parameters) && parameters.CommandLine.Buffer &&
        parameters.CommandLine.Length > 0) {
        // `Length` counts bytes, so a `Length` of 24 makes a 12-character string.
        std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
        if (read(parameters.CommandLine.Buffer, text.data(), text.size() * sizeof(wchar_t))) line = std::move(text);
    }
    CloseHandle(h);
    if (!line) return std::nullopt;

    int count = 0;
    // Split by the Windows command-line rules; the array is one allocation, freed with
    // `LocalFree`.
    LPWSTR* split = CommandLineToArgvW(line->c_str(), &count);
    if (!split) return std::nullopt;
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(to_utf8(split[i]));
    LocalFree(split);
    return args;
}

// A process counts as existing when it can be opened and has not reported an exit code, or when
// opening it is refused with access denied. A failed exit-code query also counts as running.
bool process_exists(std::uint32_t pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // an unknown id fails with "invalid parameter"
    DWORD code = 0;
    const bool ended = GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
    CloseHandle(h);
    return !ended;
}

bool set_process_priority(std::uint32_t pid, Priority priority) {
    HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, pid);
    if (!h) return false;
    const bool set = SetPriorityClass(h, priority_class(priority)) != 0;
    CloseHandle(h);
    return set;
}

std::optional<std::chrono::nanoseconds> process_cpu_time(std::uint32_t pid) {
    // The handle only checks that the id can be opened and is closed at once.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    CloseHandle(process);
    // The sum of its threads' times: Wine answers GetProcessTimes for another process with the caller's.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    std::uint64_t sum = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    // Only threads alive at the snapshot are counted, so time spent by threads that already ended
    // is not included. A thread that can't be opened or queried is skipped.
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread) continue;
        FILETIME created{}, exited{}, kernel{}, user{};
        if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) sum += ticks(kernel) + ticks(user);
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    // The sum is in 100-ns ticks: kernel 150000 plus user 50000 makes 200000 ticks, or 20 ms. A
    // process with no readable thread gives zero.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(sum * 100));
}

// True means the terminate right was granted. `TerminateProcess`'s own result is not looked at,
// and the process ends asynchronously.
bool terminate_process(std::uint32_t pid, int exit_code) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (!h) return false;
    TerminateProcess(h, static_cast<UINT>(exit_code));
    CloseHandle(h);
    return true;
}

std::uint32_t current_pid() { return GetCurrentProcessId(); }

std::string console_output_text(std::string_view bytes) {
    // Valid UTF-8 goes to `to_valid_utf8`, and so does input longer than `INT_MAX`, which the int
    // length of `MultiByteToWideChar` can't take. Other bytes are decoded in the console output
    // code page, and a failed decoding falls back to `to_valid_utf8`.
    if (is_valid_utf8(bytes) || bytes.size() > INT_MAX) return to_valid_utf8(bytes);
    UINT code_page = GetConsoleOutputCP();
    if (code_page == 0) code_page = GetOEMCP();  // no console of our own: the system's console default
    const int len = static_cast<int>(bytes.size());
    // The first call only sizes the wide string; the second fills it.
    const int n = MultiByteToWideChar(code_page, 0, bytes.data(), len, nullptr, 0);
    if (n <= 0) return to_valid_utf8(bytes);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), len, wide.data(), n);
    return to_utf8(wide);
}

}  // namespace mv::platform
