// The clips page's listing and the automatic cleanup's plan for a big library: 20,000 clips in 20
// game folders with 5,000 of them favourites (a fifth stored in another letter case). Prints the
// median of several runs of list_clips (the command body: listing, favourite marks, JSON) and of
// the cleanup plan over the same listing, walking every clip (a limit far below the total).
//   listing [CLIPS] [FAVOURITES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>

#include "app.h"
#include "clips/clips.h"
#include "commands/handlers.h"
#include "state/state.h"

using namespace mv;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median wall time of several runs, and the median processor time the program itself spent
// (on a busy machine the wall time also counts the waits for a processor).
struct Timing {
    double wall = 0;
    double cpu = 0;
};

template <class F>
Timing median_seconds(int runs, F&& body) {
    std::vector<double> wall, cpu;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        const std::clock_t cpu_start = std::clock();
        body();
        cpu.push_back(static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
        wall.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return {median(wall), median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
    const int clips = argc > 1 ? std::atoi(argv[1]) : 20'000;
    const int favourites = argc > 2 ? std::atoi(argv[2]) : 5'000;
    constexpr int kGames = 20;

    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("mirevolt-listing-" + std::to_string(std::random_device{}()));
    const fs::path folder = root / "Clipes";
    std::printf("placing %d clips (100 MB each, sparse) in %d game folders...\n", clips, kGames);
    std::fflush(stdout);
    std::vector<std::string> paths;
    const auto epoch = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000)));
    for (int i = 0; i < clips; ++i) {
        const fs::path game = folder / ("Jogo " + std::to_string(i % kGames));
        if (i < kGames) fs::create_directories(game);
        const fs::path file = game / ("Jogo_2025-01-01_" + std::to_string(100'000 + i) + ".mp4");
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (!f) {
            std::fprintf(stderr, "listing: cannot write %s\n", file.c_str());
            return 1;
        }
        std::fclose(f);
        fs::resize_file(file, 100'000'000);
        fs::last_write_time(file, epoch + std::chrono::seconds(i));
        paths.push_back(file.string());
    }

    // Every fourth clip a favourite, each fifth of them in upper case as an older program stored it.
    Settings settings;
    settings.storage.clips_dir = folder.string();
    for (int i = 0; i < clips && static_cast<int>(settings.storage.favorites.size()) < favourites; i += 4) {
        std::string f = paths[static_cast<std::size_t>(i)];
        if (settings.storage.favorites.size() % 5 == 0) {
            for (char& c : f) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        settings.storage.favorites.push_back(std::move(f));
    }

    ShellServices shell;
    shell.emit = [](const std::string&, const std::string&) -> Status { return {}; };
    App app(shell);
    app.manage(std::make_shared<AppState>(settings, RuntimeState{}));
    const json::Value no_args = json::Value::object({});
    const CommandArgs args("list_clips", no_args);

    CommandAnswer answer = make_error("");
    const Timing list = median_seconds(5, [&] { answer = list_clips_command(app, args); });
    if (!answer) std::abort();
    std::size_t marked = 0;
    for (std::size_t at = 0; (at = answer->find("\"favorite\":true", at)) != std::string::npos; ++at) ++marked;
    const std::vector<ClipFile> listed = collect_clips(settings.storage.clips_dir);
    const Timing collect = median_seconds(5, [&] { (void)collect_clips(settings.storage.clips_dir); });
    std::size_t victims = 0;
    const Timing plan = median_seconds(5, [&] {
        const CleanupPlan plan = plan_cleanup(listed, 1, settings.storage.favorites, paths.back());
        victims = plan.victims.size();
    });

    std::printf("list_clips     %6zu clips, %zu favourites (%zu marked): %.4f s, processor %.4f s "
                "(of which the folder listing %.4f s, processor %.4f s)\n",
                listed.size(), settings.storage.favorites.size(), marked, list.wall, list.cpu, collect.wall,
                collect.cpu);
    std::printf("cleanup plan   %6zu clips, %zu favourites protected (%zu victims): %.4f s, processor %.4f s\n",
                listed.size(), settings.storage.favorites.size(), victims, plan.wall, plan.cpu);
    std::printf("listing: clips=%zu favourites=%zu list_clips_s=%.4f list_clips_cpu_s=%.4f cleanup_plan_s=%.4f "
                "cleanup_plan_cpu_s=%.4f\n",
                listed.size(), settings.storage.favorites.size(), list.wall, list.cpu, plan.wall, plan.cpu);

    std::error_code ec;
    fs::remove_all(root, ec);
    const bool right = marked == settings.storage.favorites.size() && listed.size() == paths.size();
    if (!right) std::fprintf(stderr, "listing: the marks or the listing came out wrong\n");
    return right ? 0 : 1;
}
