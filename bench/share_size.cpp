// How close a share export lands to its target size, and how long it takes, beside a plain two-pass
// libx264 encode to the same bitrate; then short highlights (0.5 to 5 s) of a detailed 1080p60 clip
// at 10 MB, where the requested rate is far above what the clip carries. Run by hand:
// cmake --build --preset linux --target share_size, then build/linux/bin/share_size [--quick].
// Clips are made with lavfi in a temporary folder: a test picture under moving noise, so that the
// encoder has to spend its whole budget.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "app.h"
#include "capture/ffmpeg.h"
#include "clips/media.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "settings/settings.h"
#include "state/state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ClipSpec {
    int seconds;
    int tracks;  // 0: no audio
};

bool run(std::vector<std::string> argv) {
    mv::platform::ProcessOptions o;
    o.argv = std::move(argv);
    auto p = mv::platform::start_process(o);
    return p && p->wait_for(std::chrono::hours(2)) == 0;
}

bool make_clip(const std::string& ffmpeg, const std::string& path, const ClipSpec& spec) {
    const std::string d = std::to_string(spec.seconds);
    std::vector<std::string> argv = {ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=s=640x360:r=30:d=" + d + ",noise=alls=25:allf=t"};
    for (int i = 0; i < spec.tracks; ++i) argv.insert(argv.end(), {"-f", "lavfi", "-i", "anoisesrc=a=0.2:d=" + d});
    argv.insert(argv.end(), {"-map", "0:v"});
    for (int i = 0; i < spec.tracks; ++i) argv.insert(argv.end(), {"-map", std::to_string(i + 1) + ":a"});
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "26", "-g", "60", "-c:a", "aac",
                             "-b:a", "128k", path});
    return run(std::move(argv));
}

// The same picture, frame rate and audio as the export, in two libx264 passes at the export's bitrate.
bool two_pass(const std::string& ffmpeg, const std::string& clip, const mv::Selection& sel, std::uint32_t target,
              const std::string& out, const std::string& passlog) {
    const mv::SharePlan plan = mv::share_plan(sel.start, sel.end, sel.tracks, target);
    const std::string vf = "scale=-2:'min(" + std::to_string(plan.max_height) + ",ih)',fps=" + std::to_string(plan.fps);
    const std::string rate = std::to_string(plan.video_kbps_whole) + "k";
    std::vector<std::string> common = {ffmpeg, "-v", "error", "-y", "-i", clip, "-vf", vf, "-c:v", "libx264",
                                       "-b:v", rate, "-passlogfile", passlog};
    std::vector<std::string> first = common;
    first.insert(first.end(), {"-pass", "1", "-an", "-f", "null", "-"});
    if (!run(first)) return false;
    std::vector<std::string> second = common;
    second.insert(second.end(), {"-pass", "2"});
    if (sel.tracks > 0) {
        const mv::MixFilter mix = mv::audio_mix_filter(sel.tracks, sel.volumes, false);
        second = {ffmpeg, "-v", "error", "-y", "-i", clip, "-filter_complex", mix.filter + ";[0:v:0]" + vf + "[v]",
                  "-map", "[v]", "-map", "[mix]", "-c:a", "aac", "-b:a", std::to_string(plan.audio_kbps) + "k",
                  "-c:v", "libx264", "-b:v", rate, "-passlogfile", passlog, "-pass", "2"};
    }
    second.insert(second.end(), {"-movflags", "+faststart", "-f", "mp4", out});
    return run(second);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A detailed 1080p60 clip as a game recording gives it: fresh noise over a moving picture, encoded
// at about 21 Mbit/s, with a mix and two source tracks.
bool make_detailed_clip(const std::string& ffmpeg, const std::string& path, int seconds) {
    const std::string d = std::to_string(seconds);
    return run({ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                "testsrc2=s=1920x1080:r=60:d=" + d + ",noise=alls=20:allf=t+u", "-f", "lavfi", "-i",
                "anoisesrc=a=0.2:d=" + d, "-f", "lavfi", "-i", "anoisesrc=a=0.1:d=" + d, "-f", "lavfi", "-i",
                "sine=f=440:d=" + d, "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:a", "-c:v", "libx264",
                "-preset", "ultrafast", "-b:v", "21M", "-maxrate", "21M", "-bufsize", "21M", "-g", "120", "-c:a",
                "aac", "-b:a", "128k", path});
}

// The size of an export, also of one that landed over its target (it stays in the share folder).
std::optional<std::uint64_t> export_size(const mv::Result<std::string>& shared, const fs::path& share_folder,
                                         const std::string& clip, std::uint32_t target) {
    if (shared) return mv::platform::file_size(*shared);
    if (shared.error().rfind("O arquivo passou", 0) != 0) return std::nullopt;
    return mv::platform::file_size(
        (share_folder / (fs::path(clip).stem().string() + "_" + std::to_string(target) + "MB.mp4")).string());
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const auto ffmpeg = mv::find_ffmpeg();
    if (!ffmpeg) {
        std::fprintf(stderr, "share_size: no FFmpeg beside the program\n");
        return 1;
    }
    const fs::path root = fs::temp_directory_path() / ("mirevolt-share-bench-" + std::to_string(::getpid()));
    const std::string clips = (root / "Clipes").string();
    fs::create_directories(root / "Clipes" / "Jogo");
    // The program's log goes into the temporary folder too, never into the current one.
    ::setenv("LOCALAPPDATA", root.string().c_str(), 1);

    mv::ShellServices shell;
    shell.emit = [](const std::string&, const std::string&) { return mv::Status{}; };
    mv::App app(shell);
    mv::Settings settings = mv::default_settings();
    settings.storage.clips_dir = clips;
    app.manage(std::make_shared<mv::AppState>(settings, mv::initial_runtime(true, true)));

    const std::vector<ClipSpec> specs =
        quick ? std::vector<ClipSpec>{{10, 2}, {60, 0}} : std::vector<ClipSpec>{{10, 2}, {60, 0}, {60, 4}, {300, 2}};
    std::printf("%-8s %-6s %-7s | %-13s %-9s | %-13s %-9s\n", "clip", "audio", "target", "export/target", "time s",
                "2-pass/target", "time s");
    int over = 0;
    for (const ClipSpec& spec : specs) {
        const std::string clip =
            (root / "Clipes" / "Jogo" / ("c" + std::to_string(spec.seconds) + "_" + std::to_string(spec.tracks) + ".mp4"))
                .string();
        if (!make_clip(*ffmpeg, clip, spec)) {
            std::fprintf(stderr, "share_size: could not make %s\n", clip.c_str());
            return 1;
        }
        mv::Selection sel{clip, 0, static_cast<double>(spec.seconds), std::vector<double>(spec.tracks, 1.0),
                          static_cast<std::uint64_t>(spec.tracks)};
        for (std::uint32_t target : {10u, 50u, 100u}) {
            const double limit = target * 1e6;
            auto start = Clock::now();
            auto shared = mv::clip_share(app, sel, target);
            const double export_time = seconds_since(start);
            const auto size = export_size(shared, root / "Clipes" / ".share", clip, target);
            if (!size) {
                std::printf("%-8d %-6d %-7u | %s\n", spec.seconds, spec.tracks, target, shared.error().c_str());
                ++over;
                continue;
            }
            const double export_ratio = static_cast<double>(*size) / limit;
            if (export_ratio > 1.0) ++over;

            const std::string plain = (root / "two-pass.mp4").string();
            start = Clock::now();
            const bool ok = two_pass(*ffmpeg, clip, sel, target, plain, (root / "passlog").string());
            const double plain_time = seconds_since(start);
            const double plain_ratio =
                ok ? static_cast<double>(mv::platform::file_size(plain).value_or(0)) / limit : -1;
            std::printf("%-8d %-6d %-7u | %-13.4f %-9.1f | %-13.4f %-9.1f\n", spec.seconds, spec.tracks, target,
                        export_ratio, export_time, plain_ratio, plain_time);
            std::fflush(stdout);
        }
    }

    // Short highlights of a detailed 1080p60 clip at 10 MB: the model asks for far more than the clip
    // carries, and the shortest selections are where an export used to land over.
    const std::string detailed = (root / "Clipes" / "Jogo" / "detalhado_1080p60.mp4").string();
    if (!make_detailed_clip(*ffmpeg, detailed, 8)) {
        std::fprintf(stderr, "share_size: could not make %s\n", detailed.c_str());
        return 1;
    }
    const double source_mbps = static_cast<double>(mv::platform::file_size(detailed).value_or(0)) * 8 / 8.0 / 1e6;
    std::printf("\ndetailed 1080p60 clip, %.1f Mbit/s, at 10 MB\n", source_mbps);
    std::printf("%-9s | %-13s %-12s %-9s\n", "selection", "export/target", "bytes", "time s");
    double closest = 0;
    int short_over = 0;
    for (const double length : {0.5, 1.0, 2.0, 5.0}) {
        const mv::Selection sel{detailed, 1.0, 1.0 + length, {1, 1, 1}, 3};
        const auto start = Clock::now();
        const auto shared = mv::clip_share(app, sel, 10);
        const double time = seconds_since(start);
        const auto size = export_size(shared, root / "Clipes" / ".share", detailed, 10);
        if (!size) {
            std::printf("%-9.1f | %s\n", length, shared.error().c_str());
            ++short_over;
            continue;
        }
        const double ratio = static_cast<double>(*size) / 10e6;
        if (ratio > 1.0) ++short_over;
        closest = std::max(closest, ratio);
        std::printf("%-9.1f | %-13.4f %-12llu %-9.1f\n", length, ratio, static_cast<unsigned long long>(*size), time);
        std::fflush(stdout);
    }

    fs::remove_all(root);
    std::printf("share_size: over_target=%d short_over_target=%d short_highest_ratio=%.4f\n", over, short_over,
                closest);
    return over + short_over == 0 ? 0 : 2;
}
