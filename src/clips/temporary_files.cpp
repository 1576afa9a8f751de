// The library's temporary files: the FFmpeg runs under way, ended with their files when the program
// ends, and what runs that ended with an earlier start of the program (a crash, a kill) left behind.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "clips/clips.h"
#include "log.h"
#include "platform/folder.h"
#include "platform/fs.h"

namespace mv {

namespace {

// How long the exit waits for the ended runs to be gone before their files are removed.
constexpr auto kEndedRunWait = std::chrono::seconds(3);

struct RunEntry {
    std::shared_ptr<platform::Process> process;
    std::vector<std::string> files;
    std::shared_ptr<std::atomic<bool>> ended;  // by the program's end
};

struct LibraryRuns {
    std::mutex mutex;
    std::map<std::uint64_t, RunEntry> running;
    std::uint64_t last_id = 0;
};

LibraryRuns& library_runs() {
    static LibraryRuns& runs = *new LibraryRuns;  // runs may still finish while the process ends
    return runs;
}

// A removal refused while the ended FFmpeg's handle still closes (Windows) is tried again briefly.
void remove_temporary(const std::string& path) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (platform::remove_file(path) || !platform::exists(path)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

Result<LibraryRun> LibraryRun::start(platform::ProcessOptions command, std::vector<std::string> temporary_files) {
    command.kill_with_program = true;
    LibraryRuns& runs = library_runs();
    // Started under the lock: the program's end finds every run that has started before it. One that
    // starts later dies with the program, and the next start removes what it left.
    std::lock_guard lock(runs.mutex);
    auto started = platform::start_process(command);
    if (!started) return Error{started.error()};
    auto process = std::make_shared<platform::Process>(std::move(*started));
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t id = ++runs.last_id;
    runs.running[id] = RunEntry{process, std::move(temporary_files), ended};
    return LibraryRun(id, std::move(process), std::move(ended));
}

LibraryRun::LibraryRun(std::uint64_t id, std::shared_ptr<platform::Process> process,
                       std::shared_ptr<std::atomic<bool>> ended)
    : id_(id), process_(std::move(process)), ended_(std::move(ended)) {}

LibraryRun::LibraryRun(LibraryRun&& other) noexcept
    : id_(std::exchange(other.id_, 0)), process_(std::move(other.process_)), ended_(std::move(other.ended_)) {}

LibraryRun::~LibraryRun() {
    if (id_ == 0) return;
    LibraryRuns& runs = library_runs();
    std::lock_guard lock(runs.mutex);
    runs.running.erase(id_);
}

void end_library_runs() {
    std::vector<RunEntry> ending;
    {
        LibraryRuns& runs = library_runs();
        std::lock_guard lock(runs.mutex);
        for (const auto& [id, entry] : runs.running) ending.push_back(entry);
    }
    if (ending.empty()) return;
    for (RunEntry& run : ending) {
        run.ended->store(true);
        run.process->kill();
    }
    const auto until = std::chrono::steady_clock::now() + kEndedRunWait;
    for (RunEntry& run : ending) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        (void)run.process->wait_for(std::max(left, std::chrono::milliseconds(0)));
    }
    for (const RunEntry& run : ending) {
        for (const std::string& file : run.files) remove_temporary(file);
    }
    log_line("saindo: " + std::to_string(ending.size()) + " execução(ões) do FFmpeg da biblioteca encerrada(s)");
}

namespace {

// The temporary names the program itself gives, by the folder they are in. A clip's or a recording's
// reservation carries the game folder's own name and the time of the save; a trim's run number comes
// after the cut's name; a share's after the shared file's name, in ".share", beside its error log.
const std::regex& reservation_name() {
    static const std::regex re(R"((.*)_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(_gravacao)?(_\d+)?\.(mp4|mkv)\.part)");
    return re;
}
const std::regex& trim_temporary_name() {
    static const std::regex re(R"(.+_corte( \(\d+\))?\.[A-Za-z0-9]+\.\d+\.part)");
    return re;
}
const std::regex& share_temporary_name() {
    static const std::regex re(R"(.+\.\d+\.part\.mp4|share-error\.\d+\.log)");
    return re;
}

// A thumbnail's or a track preview's, before it is renamed into place.
const std::regex& preview_temporary_name() {
    static const std::regex re(R"(.+\.\d+\.part\.(jpg|m4a))");
    return re;
}

enum class FolderKind { clips, game, share, previews };

bool is_own_temporary(FolderKind kind, const std::string& folder_name, const std::string& name) {
    if (kind == FolderKind::share) return std::regex_match(name, share_temporary_name());
    if (kind == FolderKind::previews) return std::regex_match(name, preview_temporary_name());
    if (!name.ends_with(".part")) return false;  // most names stop here, before any pattern is tried
    if (std::regex_match(name, trim_temporary_name())) return true;
    std::smatch m;
    return kind == FolderKind::game && std::regex_match(name, m, reservation_name()) && m[1] == folder_name;
}

// Removes the program's own temporary files in one folder, last written before `started`.
std::size_t remove_leftovers_in(const std::string& folder, FolderKind kind, std::uint64_t started) {
    const auto entries = platform::list_folder(folder);
    if (!entries) return 0;
    const std::string folder_name = platform::path_file_name(folder);
    std::size_t removed = 0;
    for (const platform::FolderEntry& e : *entries) {
        if (e.is_dir || e.modified >= started || !is_own_temporary(kind, folder_name, e.name)) continue;
        if (platform::remove_file(platform::path_join(folder, e.name))) ++removed;
    }
    return removed;
}

}  // namespace

std::size_t remove_leftover_temporary_files(const std::string& clips_dir, std::uint64_t started) {
    if (clips_dir.empty()) return 0;
    const auto entries = platform::list_folder(clips_dir);
    if (!entries) return 0;
    std::size_t removed = remove_leftovers_in(clips_dir, FolderKind::clips, started);
    for (const platform::FolderEntry& e : *entries) {
        if (!e.is_dir) continue;
        const std::string folder = platform::path_join(clips_dir, e.name);
        if (e.name == ".share") {
            removed += remove_leftovers_in(folder, FolderKind::share, started);
        } else if (e.name == kThumbsFolder || e.name == kTracksFolder) {
            removed += remove_leftovers_in(folder, FolderKind::previews, started);
            removed += remove_leftovers_in(preview_folder(clips_dir, e.name), FolderKind::previews, started);
        } else if (!e.name.starts_with(".")) {
            removed += remove_leftovers_in(folder, FolderKind::game, started);
        }
    }
    return removed;
}

}  // namespace mv
