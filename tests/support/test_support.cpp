/*
 * Implements the shared test helpers: uniquely named temporary folders removed on destruction,
 * environment and Videos-folder overrides undone at scope end, paths to the built programs and one
 * lone copy of the main program, plain file reading and writing, polling with a time limit, and
 * Linux readings of thread nice values and the nice limit. All paths pass through `std::u8string`,
 * so the UTF-8 strings the tests use keep their bytes. A Google Test listener, registered while
 * the program starts, resets the process-wide capture state before each test.
 */
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "actions/actions.h"
#include "capture/captured_sources.h"
#include "log.h"

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/known_folders.h"

namespace fs = std::filesystem;

namespace mv::test {

namespace {
// The bytes are read as UTF-8 by `fs::path`, not in the system's narrow code page, which on
// Windows would garble non-ASCII names.
fs::path to_path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string from_path(const fs::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// Every test starts on the process-wide state a fresh program starts with, whatever the test before it
// in the same process left: the applications a capture heard (read for every clip's track titles, and
// otherwise emptied only when a session starts), and the microphone switched on.
class FreshProgramState : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        CAPTURED_SOURCES.clear();
        MIC_ENABLED.store(true);
    }
};

// Runs during static initialization, so the listener is in place before `RUN_ALL_TESTS`; the
// listener list takes ownership of the pointer.
const bool kFreshProgramState = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProgramState);
    return true;
}();

}  // namespace

// `create_directory` returns false when the name already exists, so the loop tries new names until
// it makes a folder of its own; the counter keeps names distinct even if `random_device` repeats a
// value.
TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (;;) {
        auto candidate = fs::temp_directory_path() /
                         ("mirevolt-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = from_path(candidate);
            return;
        }
    }
}

// The `error_code` overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(to_path(path_), ec);
}

std::string TempDir::file(std::string_view name) const { return platform::path_join(path_, name); }

// Whether the variable existed is recorded apart from its value, so that the destructor removes a
// variable that was absent instead of leaving it set to an empty string.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    auto cur = platform::get_env(name_);
    if (cur.state == platform::EnvState::present) {
        had_old_ = true;
        old_ = cur.value;
    }
    platform::set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { platform::set_env(name_, had_old_ ? old_ : std::nullopt); }

ScopedNoHome::ScopedNoHome()
    : home_("HOME", std::nullopt), config_("XDG_CONFIG_HOME", std::nullopt), data_("XDG_DATA_HOME", std::nullopt) {}

ScopedAppEnv::ScopedAppEnv()
    : appdata_("APPDATA", dir_.file("Roaming")),
      local_("LOCALAPPDATA", dir_.file("Local")),
      profile_("USERPROFILE", dir_.file("Profile")) {}

std::string ScopedAppEnv::appdata() const { return dir_.file("Roaming"); }
std::string ScopedAppEnv::localappdata() const { return dir_.file("Local"); }
// The lambda holds its own copy of `folder`, so the override outlives the argument; the previous
// function is put back on destruction.
ScopedVideosFolder::ScopedVideosFolder(std::optional<std::string> folder)
    : saved_(platform::videos_folder_override()) {
    platform::videos_folder_override() = [folder] { return folder; };
}

ScopedVideosFolder::~ScopedVideosFolder() { platform::videos_folder_override() = saved_; }

std::string ScopedAppEnv::userprofile() const { return dir_.file("Profile"); }

std::string programs_dir() { return platform::path_parent(platform::current_exe_path().value_or("")); }

// Both statics are made once per process, and `folder` is made first, so it is destroyed after
// `copy`. Adding `owner_all` keeps the copied file executable.
std::string program_alone() {
    static TempDir folder;  // removed with the copy when the test process ends
    static const std::string copy = [] {
        const std::string target = folder.file(platform::path_file_name(built_program("mirevolt")));
        std::filesystem::copy_file(to_path(built_program("mirevolt")), to_path(target));
        std::filesystem::permissions(to_path(target), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        return target;
    }();
    return copy;
}

std::string built_program(std::string_view base_name) {
#ifdef _WIN32
    return platform::path_join(programs_dir(), std::string(base_name) + ".exe");
#else
    return platform::path_join(programs_dir(), base_name);
#endif
}

std::string read_text(const std::string& path) {
    std::ifstream in(to_path(path), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One last check after the limit lets a condition that became true during the final 20 ms sleep
// still count; with a limit of 0 the loop is skipped and `done` runs once.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

bool log_has(const std::string& needle) { return read_text(log_path()).find(needle) != std::string::npos; }

void write_text(const std::string& path, std::string_view text) {
    std::ofstream out(to_path(path), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<int> thread_nices(std::uint32_t pid) {
    std::vector<int> nices;
    std::error_code error;
    // The `error_code` overload turns a missing task folder (the process has ended) into an empty
    // loop rather than an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::string stat = read_text(entry.path().string() + "/stat");
        // The last ')' is searched for because the command name inside the parentheses may itself
        // hold ')' or spaces.
        const std::size_t close = stat.rfind(')');
        int nice = 0;
        // After the name: the state and fifteen numbers, then the priority and the nice value.
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %d",
                        &nice) == 1) {
            nices.push_back(nice);
        }
    }
    return nices;
}

bool may_raise_priority(int to) {
#ifdef _WIN32
    (void)to;
    return true;
#else
    rlimit limit{};
    // A soft limit r lets a process lower its nice value down to 20 − r: with r = 25 the floor is
    // −5, so raising to 0 is allowed.
    return ::geteuid() == 0 || (::getrlimit(RLIMIT_NICE, &limit) == 0 && 20 - static_cast<int>(limit.rlim_cur) <= to);
#endif
}

std::vector<std::string> from_hex_lines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only text ended by '\n' becomes a line, and a trailing '\r' is dropped for Windows output.
    // An odd last hex digit is ignored, and a pair that is not hex makes `std::stoi` throw.
    for (std::size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string hex = output.substr(start, nl - start);
        if (!hex.empty() && hex.back() == '\r') hex.pop_back();
        std::string bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        lines.push_back(std::move(bytes));
    }
    return lines;
}

}  // namespace mv::test
