// The replay buffer's own cost beside a game: the Linux program's buffer runs for 60 s (or the
// seconds given) on a synthetic 1920x1080 source at 60 fps with the default recording settings, and
// the program's peak resident memory and processor time are read for its own process only (the
// FFmpeg children are other processes). Last line: "buffer_footprint: rss_mb=N cpu_pct=N".
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app.h"
#include "capture/session.h"
#include "log.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "settings/settings.h"
#include "state/state.h"

namespace {

double cpu_seconds() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    return static_cast<double>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
           static_cast<double>(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
}

long peak_rss_kb() {
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    return self.ru_maxrss;
}

int count_segments(const std::string& dir) {
    int n = 0;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "seg%03d.ts", i);
        if (mv::platform::is_file(mv::platform::path_join(dir, name))) ++n;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    char tmpl[] = "/tmp/mirevolt-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    // No display: the synthetic 1920x1080 source; every file of the run inside the temporary folder.
    mv::platform::set_env("DISPLAY", std::nullopt);
    for (const char* v : {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}) mv::platform::set_env(v, root + "/" + v);

    mv::ShellServices shell;
    shell.emit = [](const std::string&, const std::string&) { return mv::Status{}; };
    mv::App app(shell);
    mv::Settings settings = mv::default_settings();
    settings.recording.fps = 60;
    settings.recording.resolution = "1080p";
    settings.recording.capture_mode = "monitor";  // the synthetic screen has no game window
    settings.storage.temp_dir = root + "/temp";
    mv::RuntimeState runtime = mv::initial_runtime(true, true);
    runtime.current_game = mv::CurrentGame{"Bench", "bench.exe", "/bench.exe", static_cast<std::uint32_t>(getpid()), 0};
    app.manage(std::make_shared<mv::AppState>(settings, runtime));

    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    mv::start_buffer(app);
    if (!mv::buffer_running()) {
        std::fprintf(stderr, "buffer_footprint: the buffer did not start (is ffmpeg beside the program?)\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const std::string buffer_dir = root + "/temp/mirevolt-buffer";
    const int segments = count_segments(buffer_dir);
    if (segments == 0) {
        const auto ffmpeg_log = mv::platform::read_file(buffer_dir + "/ffmpeg.log");
        std::printf("%s\n", ffmpeg_log.bytes.c_str());
    }
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    mv::stop_buffer();
    while (mv::buffer_running()) std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::printf("segments written: %d\n", segments);
    if (segments == 0) {
        const auto log = mv::platform::read_file(mv::log_path());
        std::printf("%s\n", log.bytes.c_str());
    }
    std::printf("own cpu: %.3f s over %.1f s\n", cpu, wall);
    std::printf("buffer_footprint: rss_mb=%.1f cpu_pct=%.2f\n", static_cast<double>(peak_rss_kb()) / 1024.0,
                100.0 * cpu / wall);
    (void)mv::platform::remove_dir_all(root);
    return segments > 0 ? 0 : 1;
}
