// Time from run_action(SaveClip) to the clip in place, for a buffer of 60 s of 1080p libx264 at
// 20,000 kbit/s with its audio, beside two references on the same disk: a plain copy of the same
// segment bytes (the floor) and the bare stream copy by FFmpeg without "+faststart" and without the
// probes (bare mux). Run by hand or by scripts/bench; it needs a few GB free in the temp folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "actions/actions.h"
#include "actions/feedback.h"
#include "app.h"
#include "capture/clip_assembly.h"
#include "capture/ffmpeg.h"
#include "capture/mpegts.h"
#include "capture/save_clip.h"
#include "capture/segment_hold.h"
#include "capture/session.h"
#include "platform/folder.h"
#include "platform/fs.h"
#include "platform/process.h"

using namespace mv;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

bool run(const std::vector<std::string>& argv) {
    platform::ProcessOptions o;
    o.argv = argv;
    auto p = platform::start_process(o);
    if (!p) return false;
    return p->wait_for(std::chrono::hours(1)) == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) {
        std::fprintf(stderr, "save_latency: no ffmpeg beside the program\n");
        return 1;
    }
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("mirevolt-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    const std::string buffer = (root / "mirevolt-buffer").string(), clips = (root / "clips").string();
    fs::create_directories(buffer);

    std::printf("making 60 s of 1080p at 20000 kbit/s with three audio streams...\n");
    std::fflush(stdout);
    if (!run({*ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=60:d=60",
              "-f", "lavfi", "-i", "sine=f=440:r=48000:d=60", "-map", "0:v", "-c:v", "libx264", "-preset",
              "ultrafast", "-b:v", "20000k", "-maxrate", "20000k", "-bufsize", "40000k", "-g", "120",
              "-keyint_min", "120", "-sc_threshold", "0", "-threads", "4", "-f", "segment", "-segment_time", "2",
              "-segment_wrap", "40", "-segment_format", "mpegts", buffer + "/seg%03d.ts", "-map", "1:a", "-map",
              "1:a", "-map", "1:a", "-c:a", "aac", "-b:a", "128k", "-f", "segment", "-segment_time", "2",
              "-segment_wrap", "40", "-segment_format", "mpegts", buffer + "/aud%03d.ts"})) {
        std::fprintf(stderr, "save_latency: could not make the buffer\n");
        return 1;
    }

    auto shell = ShellServices{};
    shell.emit = [](const std::string&, const std::string&) -> Status { return {}; };
    App app(shell);
    app.manage(std::make_shared<AppState>(Settings{}, RuntimeState{}));
    feedback().play_sound = [](App&, int) {};
    feedback().notify = [](App&, const std::string& m) { std::printf("  %s\n", m.c_str()); };
    feedback().log = [](std::string_view) {};
    feedback().run_auto_cleanup = [](App&) {};
    Recording recording;  // 60 s, 1080p, high: 20000 kbit/s
    capture_session_slot().with([&](std::optional<CaptureSession>& s) {
        s = CaptureSession{buffer, "Bench", recording, clips, std::make_shared<std::atomic<bool>>(false),
                           std::make_shared<ChildSlot>()};
    });

    // The same segments a save picks: the newest 31 video ones and every audio one, listed again after
    // each save, which moves the ones it reads out of the ring under names of their own.
    std::vector<std::string> video, audio;
    const auto list_picked = [&] {
        video.clear();
        audio.clear();
        for (const auto& s : list_segments(buffer, "seg")) video.push_back(s.path);
        if (video.size() > 31) video.erase(video.begin(), video.end() - 31);
        for (const auto& s : list_segments(buffer, "aud")) audio.push_back(s.path);
    };
    list_picked();
    std::uint64_t bytes = 0;
    for (const auto& p : video) bytes += fs::file_size(p);
    for (const auto& p : audio) bytes += fs::file_size(p);
    std::printf("segments: %zu video, %zu audio, %.1f MB\n", video.size(), audio.size(), bytes / 1e6);

    constexpr int kRuns = 5;
    std::vector<double> save, floor, bare;
    for (int i = 0; i < kRuns; ++i) {
        auto t = Clock::now();
        run_action(app, Action::SaveClip);
        while (saves_in_progress() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        save.push_back(seconds_since(t));
        list_picked();

        const std::string copy = (root / ("copy" + std::to_string(i) + ".bin")).string();
        t = Clock::now();
        {
            auto out = platform::WriteFile::create(copy);
            for (const auto* list : {&video, &audio}) {
                for (const auto& p : *list) (void)out->write_all(platform::read_file(p).bytes);
            }
            (void)out->close();
        }
        floor.push_back(seconds_since(t));

        const std::string bare_out = (root / ("bare" + std::to_string(i) + ".mp4")).string();
        t = Clock::now();
        if (!run({*ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-i", concat_input(video), "-ss", "0.0000",
                  "-i", concat_input(audio), "-map", "0:v", "-map", "1:a", "-c", "copy", "-bsf:a", "aac_adtstoasc",
                  "-f", "mp4", bare_out})) {
            std::fprintf(stderr, "save_latency: the bare mux failed; its figure would mean nothing\n");
            return 1;
        }
        bare.push_back(seconds_since(t));
        fs::remove(copy);
        fs::remove(bare_out);
    }
    // Where the save's time goes: the two listings of the ring with every segment's start (read while
    // no other save moves a segment), reading the segments' times from their packets, the scan for sound
    // missing between segments, its own FFmpeg run (with the index moved to the front) and the read of
    // the saved clip's length.
    std::vector<double> listings, probes, gap_scan, length_read, full_mux;
    for (int i = 0; i < kRuns; ++i) {
        auto t = Clock::now();
        (void)list_ring_segments(buffer, "seg");
        (void)list_ring_segments(buffer, "aud");
        listings.push_back(seconds_since(t));
        t = Clock::now();
        (void)segment_start_time(video.front());
        (void)segment_start_time(audio.front());
        (void)segment_reached_time(video.back());
        (void)segment_reached_time(audio.back());
        probes.push_back(seconds_since(t));
        std::vector<std::string> made;
        t = Clock::now();
        (void)sound_with_silence(*ffmpeg, root.string(), audio, made);
        gap_scan.push_back(seconds_since(t));
        const std::string out = (root / ("full" + std::to_string(i) + ".mp4")).string();
        t = Clock::now();
        (void)mux_clip(*ffmpeg, "mp4", concat_input(video), AudioInput{concat_input(audio), 0.0},
                       {"Mix", "Jogo", "Microfone"}, out, root.string());
        full_mux.push_back(seconds_since(t));
        t = Clock::now();
        (void)saved_length(*ffmpeg, out);
        length_read.push_back(seconds_since(t));
        fs::remove(out);
    }
    std::printf("inside the save: ring listings %.3f s, segment times %.3f s, sound-gap scan %.3f s, mux with "
                "+faststart %.3f s, the clip's length %.3f s\n",
                median(listings), median(probes), median(gap_scan), median(full_mux), median(length_read));

    capture_session_slot().with([](std::optional<CaptureSession>& s) { s.reset(); });
    std::error_code ec;
    fs::remove_all(root, ec);

    const double s = median(save), f = median(floor), b = median(bare);
    std::printf("medians of %d runs: save %.3f s, plain copy %.3f s, bare mux %.3f s\n", kRuns, s, f, b);
    std::printf("save_latency: save_s=%.3f floor_s=%.3f bare_mux_s=%.3f ratio_floor=%.2f ratio_bare=%.2f\n", s, f, b,
                s / f, s / b);
    return 0;
}
