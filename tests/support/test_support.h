#pragma once
// Shared helpers of the tests: a temporary folder, scoped environment changes, built programs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const;  // path joined with name

private:
    std::string path_;
};

// Sets (or removes, with nullopt) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
    bool had_old_ = false;
};

// Removes HOME and the XDG folder variables for the scope, so that an unset Windows folder variable
// stays unset on Linux too (the Linux environment layer answers it from those otherwise).
class ScopedNoHome {
public:
    ScopedNoHome();

private:
    ScopedEnv home_, config_, data_;
};

// Fixes what the system answers for the user's Videos folder (nothing: none recorded, so the profile
// variable decides) for the scope.
class ScopedVideosFolder {
public:
    explicit ScopedVideosFolder(std::optional<std::string> folder);
    ~ScopedVideosFolder();
    ScopedVideosFolder(const ScopedVideosFolder&) = delete;
    ScopedVideosFolder& operator=(const ScopedVideosFolder&) = delete;

private:
    std::function<std::optional<std::string>()> saved_;
};

// Points APPDATA, LOCALAPPDATA and USERPROFILE into one temporary folder for the scope.
class ScopedAppEnv {
public:
    ScopedAppEnv();
    const TempDir& dir() const { return dir_; }
    std::string appdata() const;
    std::string localappdata() const;
    std::string userprofile() const;

private:
    TempDir dir_;
    ScopedEnv appdata_, local_, profile_;
};

// The folder of the running test program, where the build puts every program.
std::string programs_dir();
// The built program by its base name ("mirevolt", "mirevolt_test_child"), ".exe" added on Windows.
std::string built_program(std::string_view base_name);
// The built program copied alone into a folder of its own, once per test process: with no FFmpeg
// beside it, it neither captures nor starts any FFmpeg that the tests running at the same time count.
std::string program_alone();

std::string read_text(const std::string& path);  // empty when missing
// Polls `done` until it holds or `limit` passes (a guard against hangs, not a measure of speed).
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
// Whether the program's log (under the current LOCALAPPDATA) holds `needle`.
bool log_has(const std::string& needle);
void write_text(const std::string& path, std::string_view text);
// Linux: the nice value of each thread of a process, from /proc; empty once it is gone.
std::vector<int> thread_nices(std::uint32_t pid);
// Linux: whether this process may raise a child back to our own nice value `to` (root, or RLIMIT_NICE).
bool may_raise_priority(int to);
// The lines of the test child's "args" and "env" output, each hex line turned back into its bytes.
std::vector<std::string> from_hex_lines(const std::string& output);

}  // namespace mv::test
