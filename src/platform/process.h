#pragma once
// Child processes started from an argument vector, never a shell string, and the process list.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace mv::platform {

enum class Priority { normal, below_normal, above_normal, high };

struct ProcessOptions {
    std::vector<std::string> argv;  // argv[0] is the program's path
    Priority priority = Priority::normal;
    bool stdin_pipe = false;             // otherwise standard input is the null device
    // Bytes the standard input pipe holds before a write waits for the child; 0: the system's default
    // (64 KiB on Linux, 4 KiB on Windows). Linux grants at most its pipe-max-size (1 MiB by default).
    std::size_t stdin_pipe_bytes = 0;
    bool stdout_pipe = false;            // otherwise standard output is the null device
    std::optional<std::string> stderr_file;  // otherwise standard error is the null device
    bool stderr_to_stdout = false;           // standard error joins the standard output pipe
    // Dies with the program, however it ends. Windows: the kill-on-close job; Linux: its own process
    // group, ended at exit, and SIGKILL as its parent-death signal.
    bool kill_with_program = false;
    std::optional<std::string> cwd;
    // Variables added to the inherited environment (one of the same name is replaced).
    std::vector<std::pair<std::string, std::string>> env;
    // Windows: the arguments after the program go onto the command line as written, for a program
    // that reads its own line (Explorer); the caller quotes them. Elsewhere it changes nothing.
    bool args_verbatim = false;
};

class Process {
public:
    struct Impl;
    explicit Process(std::unique_ptr<Impl> impl);
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    ~Process();  // closes handles and pipes; does not end the process

    std::uint32_t pid() const;
    // The exit code once the process has ended, waiting at most `timeout`.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    std::optional<int> try_wait() { return wait_for(std::chrono::milliseconds(0)); }
    void kill();  // ends the process (exit code 1 on Windows)
    // Standard input pipe; false once the pipe is broken or closed. close_stdin may come from another
    // thread while a write is under way: that write keeps the pipe until it is over, then it closes.
    bool write_stdin(std::string_view bytes);
    void close_stdin();
    // Reads what is available from standard output until it closes; empty at the end.
    std::string read_stdout_all();
    // Waits for the next bytes of standard output; empty once it has closed (or cannot be read).
    std::string read_stdout_some();

private:
    std::unique_ptr<Impl> impl_;
};

Result<Process> start_process(const ProcessOptions& options);

// Windows command-line quoting (the rules the C runtime uses to split it back into arguments).
// Plain function on every system so that its rules are tested everywhere. With `always`, an argument that
// needs no quotes by those rules gets them too (for a program that splits its line by rules of its own).
std::string quote_windows_arg(std::string_view arg, bool always = false);
std::string build_windows_command_line(const std::vector<std::string>& argv);
// The line of a start with `args_verbatim`: the program quoted, the rest joined by spaces as written.
std::string build_verbatim_command_line(const std::vector<std::string>& argv);

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::string exe_name;  // file name of the image, as the system lists it (as text, like the path)
    std::uint32_t parent_pid = 0;
};

// A snapshot of every running process; nothing when the snapshot cannot be taken.
std::optional<std::vector<ProcessEntry>> process_snapshot();
// The full image path of a process, as text: what is not Unicode (an unpaired UTF-16 half, bytes
// that are not UTF-8) reads as U+FFFD. Nothing once it cannot be opened or has exited.
std::optional<std::string> process_image_path(std::uint32_t pid);
// The arguments a process was started with, its program first; nothing once it cannot be read
// (another user's process, one that has exited). Windows splits the command line by the C runtime's rules.
std::optional<std::vector<std::string>> process_arguments(std::uint32_t pid);
// Whether a process with that id still runs. A process that refuses to be queried (a protected one)
// counts as running: only a process that no longer exists is reported gone.
bool process_exists(std::uint32_t pid);
// Moves a running process to `priority`, as start_process would have started it: every thread of it on
// Linux, where each has its own. False when the process is gone or the system refuses (Linux: raising
// a process back needs CAP_SYS_NICE).
bool set_process_priority(std::uint32_t pid, Priority priority);
// The processor time a process has used so far, user and kernel, of all its threads (on Windows those it
// still has; not its children's); nothing once it cannot be read.
std::optional<std::chrono::nanoseconds> process_cpu_time(std::uint32_t pid);
// Opens the process with the right to terminate it and no other. Returns false when that fails;
// otherwise terminates it with `exit_code` (result ignored) and returns true.
bool terminate_process(std::uint32_t pid, int exit_code);
std::uint32_t current_pid();
// Text that a console tool wrote to a pipe, as UTF-8: Windows tools write in the console's code page
// (the OEM one), so output that is not valid UTF-8 is read in that code page; elsewhere invalid
// sequences become U+FFFD.
std::string console_output_text(std::string_view bytes);

}  // namespace mv::platform
