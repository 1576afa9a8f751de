#include "capture/video.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "log.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace mv {

namespace {

struct EncoderCache {
    std::mutex mu;
    std::map<std::string, std::string> chosen;  // "{codec}/{preference}" -> encoder
};

EncoderCache& encoder_cache() {
    static EncoderCache& cache = *new EncoderCache;  // threads may still choose while the program ends
    return cache;
}

std::string cache_key(const std::string& codec, const std::string& preference) { return codec + "/" + preference; }

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

bool run_encoder_probe(const std::vector<std::string>& argv) {
    platform::ProcessOptions options;
    options.argv = argv;
    options.kill_with_program = true;
    auto process = platform::start_process(options);
    if (!process) return false;
    for (;;) {
        if (auto code = process->wait_for(std::chrono::seconds(1))) return *code == 0;
    }
}

namespace {

std::string_view canonical_codec(std::string_view codec) {
    if (codec == "hevc") return "hevc";
    if (codec == "av1") return "av1";
    return "h264";
}

// The Linux build of FFmpeg has one software encoder per codec and no preference to honour.
std::string_view linux_encoder(std::string_view codec) {
    if (codec == "hevc") return "libx265";
    if (codec == "av1") return "libsvtav1";
    return "libx264";
}

std::vector<std::string_view> windows_backends(std::string_view preference) {
    if (preference == "nvenc") return {"nvenc", "mf"};
    if (preference == "amf") return {"amf", "mf"};
    if (preference == "qsv") return {"qsv", "mf"};
    if (preference == "software") return {"mf"};
    return {"nvenc", "amf", "qsv", "mf"};
}

std::optional<int> target_height(std::string_view resolution) {
    static constexpr std::pair<std::string_view, int> kHeights[] = {
        {"720p", 720}, {"900p", 900}, {"1080p", 1080}, {"1440p", 1440}, {"2160p", 2160}};
    for (const auto& [name, height] : kHeights) {
        if (resolution == name) return height;
    }
    return std::nullopt;
}

std::string double_percent(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

}  // namespace

std::vector<std::string> encoder_candidates(std::string_view codec, std::string_view preference,
                                            platform::EncoderFamily family) {
    std::vector<std::string> out;
    for (std::string_view c : {canonical_codec(codec), std::string_view("h264")}) {
        if (family == platform::EncoderFamily::linux_software) {
            out.emplace_back(linux_encoder(c));
            continue;
        }
        for (std::string_view backend : windows_backends(preference)) {
            out.push_back(std::string(c) + "_" + std::string(backend));
        }
    }
    return out;
}

std::string fallback_encoder(platform::EncoderFamily family) {
    return family == platform::EncoderFamily::linux_software ? "libx264" : "h264_mf";
}

std::vector<std::string> backend_options(std::string_view encoder, std::string_view preference) {
    if (ends_with(encoder, "_nvenc")) return {"-preset", "p4", "-tune", "hq", "-rc", "cbr", "-bf", "0", "-forced-idr", "1"};
    if (ends_with(encoder, "_amf")) return {"-quality", "balanced", "-rc", "cbr"};
    if (ends_with(encoder, "_qsv")) return {"-preset", "faster"};
    // x264 would also start a keyframe at every scene change, and fresh noise makes every frame one.
    if (encoder == "libx264") return {"-preset", "veryfast", "-tune", "zerolatency", "-sc_threshold", "0"};
    if (encoder == "libx265") return {"-preset", "ultrafast", "-tune", "zerolatency"};
    if (encoder == "libsvtav1") return {"-preset", "12", "-svtav1-params", "pred-struct=1"};
    // Media Foundation: the "software" preference must not demand a hardware transform, which a
    // machine without one refuses on every run.
    if (preference == "software") return {"-rate_control", "cbr"};
    return {"-hw_encoding", "1", "-rate_control", "cbr"};
}

std::string choose_encoder(const std::string& ffmpeg, const std::string& codec, const std::string& preference,
                           platform::EncoderFamily family, const EncoderProbe& probe) {
    const std::string key = cache_key(codec, preference);
    {
        std::lock_guard lock(encoder_cache().mu);
        auto it = encoder_cache().chosen.find(key);
        if (it != encoder_cache().chosen.end()) return it->second;
    }
    std::string result = fallback_encoder(family);
    for (const std::string& candidate : encoder_candidates(codec, preference, family)) {
        std::vector<std::string> argv = {ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                         "color=black:s=640x360:d=0.2", "-c:v", candidate};
        for (std::string& option : backend_options(candidate, preference)) argv.push_back(std::move(option));
        for (const char* tail : {"-f", "null", "-"}) argv.emplace_back(tail);
        if (probe(argv)) {
            result = candidate;
            break;
        }
    }
    log_line("encoder escolhido: " + result);
    std::lock_guard lock(encoder_cache().mu);
    encoder_cache().chosen[key] = result;
    return result;
}

std::string choose_encoder(const std::string& ffmpeg, const std::string& codec, const std::string& preference) {
    return choose_encoder(ffmpeg, codec, preference, platform::video_host().encoders, run_encoder_probe);
}

void forget_encoder(const std::string& codec, const std::string& preference) {
    std::lock_guard lock(encoder_cache().mu);
    encoder_cache().chosen.erase(cache_key(codec, preference));
}

std::uint32_t video_bitrate_kbps(const Recording& r) {
    // A stored fps of 0 (or a tiny custom rate) would otherwise ask FFmpeg for a 0 kbit/s stream.
    constexpr std::uint32_t kFloor = 1000;
    if (!r.bitrate_auto || r.quality == "custom") return std::max(r.bitrate_kbps, kFloor);
    double base = 20000;
    if (r.resolution == "720p") base = 9000;
    else if (r.resolution == "900p") base = 13000;
    else if (r.resolution == "1440p") base = 32000;
    else if (r.resolution == "2160p") base = 60000;
    double quality = 1.0;
    if (r.quality == "very_high") quality = 1.5;
    else if (r.quality == "medium") quality = 0.65;
    else if (r.quality == "low") quality = 0.4;
    double codec = 1.0;
    if (r.codec == "av1") codec = 0.6;
    else if (r.codec == "hevc") codec = 0.7;
    const double kbps = ((base * quality) * codec) * std::pow(static_cast<double>(r.fps) / 60.0, 0.8);
    const double limited = std::clamp(kbps, 0.0, 4294967295.0);
    return std::max(static_cast<std::uint32_t>(limited), kFloor);
}

std::uint64_t segment_wrap(std::uint32_t clip_seconds) {
    return (static_cast<std::uint64_t>(clip_seconds) + 1) / 2 + 10;
}

void segment_args(std::vector<std::string>& args, std::uint32_t clip_seconds, const std::string& folder,
                  const std::string& prefix, const SegmentRun& run) {
    // The muxer reads the whole pattern as a format: a "%" of the folder's own name must be doubled.
    const std::string pattern = double_percent(platform::path_join(folder, prefix)) + "%03d.ts";
    for (const char* a : {"-f", "segment", "-segment_time", "2", "-segment_format", "mpegts", "-segment_wrap"}) {
        args.emplace_back(a);
    }
    args.push_back(std::to_string(segment_wrap(clip_seconds)));
    args.emplace_back("-reset_timestamps");
    args.emplace_back("0");
    if (run.first_number != 0) args.insert(args.end(), {"-segment_start_number", std::to_string(run.first_number)});
    char offset[64];
    std::snprintf(offset, sizeof offset, "%.6f", run.timeline_offset);
    args.insert(args.end(), {"-initial_offset", offset});
    // Packets keep the times they were captured at. Both muxers would otherwise move a negative first
    // timestamp to zero, and the AAC encoder starts one frame (21.3 ms) before its first sound, so the
    // whole run's sound would land that much late.
    std::string format_options = "avoid_negative_ts=disabled";
    if (run.flush_each_packet) format_options += ":flush_packets=1";
    args.insert(args.end(), {"-avoid_negative_ts", "disabled", "-segment_format_options", format_options});
    args.push_back(pattern);
}

std::uint32_t clamp_capture_fps(std::uint32_t fps) { return std::clamp<std::uint32_t>(fps, 10, 240); }

std::string keyframe_expression(std::uint32_t fps) {
    // Half a frame short of 2 s, so that a frame stamped a little early still takes the keyframe and
    // the encoder's own one, 2 * fps frames after the last, never lands just before it.
    char step[32];
    std::snprintf(step, sizeof step, "%.6f", 2.0 - 0.5 / static_cast<double>(std::max<std::uint32_t>(fps, 1)));
    return std::string("expr:if(isnan(prev_forced_t),1,gte(t,prev_forced_t+") + step + "))";
}

std::vector<std::string> video_ffmpeg_args(const VideoRun& run, const platform::VideoHost& host) {
    const Recording& rec = *run.recording;
    const std::string fps = std::to_string(run.fps);
    const std::string cursor = run.cursor ? "1" : "0";
    const std::string origin = std::to_string(run.clock_origin_us);
    // Every frame is stamped with the wall-clock time at which it was grabbed, counted from the run's
    // origin, and the timestamps are kept as they are (-copyts). A stamp made later, in the output's
    // filters, would come late by what FFmpeg buffered while it opened the input and the encoder (the
    // first frames reach those filters a tenth of a second or more after they were grabbed), and the
    // whole run would carry that lateness.
    std::vector<std::string> a = {"-hide_banner", "-loglevel", "warning", "-nostats", "-copyts"};
    // The capture filters stamp their frames as they produce them: the first with the wall clock, in
    // microseconds, each later one by its own step after it.
    const std::string stamp_as_produced =
        ",settb=AVTB,setpts=if(eq(N\\,0)\\,RTCTIME-" + origin + "\\,PREV_OUTPTS+PTS-PREV_INPTS)";
    std::string chain;

    switch (host.source) {
        case platform::VideoSourceKind::windows_capture:
            a.insert(a.end(), {"-f", "lavfi", "-i"});
            a.push_back((run.target.monitor
                             ? "ddagrab=output_idx=0:framerate=" + fps + ":draw_mouse=" + cursor
                             : "gfxcapture=hwnd=" + std::to_string(run.target.window) + ":max_framerate=" + fps +
                                   ":capture_cursor=" + cursor + ":capture_border=0") +
                        stamp_as_produced);
            break;
        case platform::VideoSourceKind::x11:
            // x11grab stamps each frame with the wall clock (microseconds) at the moment it grabs it.
            a.insert(a.end(), {"-f", "x11grab", "-framerate", fps, "-draw_mouse", cursor});
            if (!run.target.monitor) a.insert(a.end(), {"-window_id", std::to_string(run.target.window)});
            a.insert(a.end(), {"-i", host.display});
            chain = "setpts=(PTS*TB*1000000-" + origin + ")/(TB*1000000)";
            // Starved of processor time, x11grab catches up on its schedule with a burst of grabs a few
            // milliseconds apart: frames of one moment, which a reader at the clip's rate takes for one
            // time. Each frame moves to the nearest step of the rate counted from the run's first frame,
            // which its schedule keeps to, and one whose step is not past the last kept frame's is
            // dropped. Never more frames than were grabbed: a capture that can encode only part of its
            // rate keeps that part and stays with the wall clock, where filling every step with copies
            // of the last frame would leave it ever further behind.
            chain += ",setpts=STARTPTS+round(round((PTS-STARTPTS)*TB*" + fps + ")/(" + fps + "*TB))";
            chain += ",select=isnan(prev_selected_pts)+gt(pts\\,prev_selected_pts)";
            break;
        case platform::VideoSourceKind::synthetic:
            // Without "realtime" lavfi runs as fast as it can and the ring would fill in seconds.
            a.insert(a.end(), {"-f", "lavfi", "-i"});
            a.push_back("testsrc2=size=" + std::to_string(host.synthetic_width) + "x" +
                        std::to_string(host.synthetic_height) + ":rate=" + fps +
                        (host.synthetic_noise ? ",noise=alls=100:allf=t" : "") + ",realtime" + stamp_as_produced);
            break;
    }

    const auto then = [&chain](const std::string& filter) { chain += (chain.empty() ? "" : ",") + filter; };
    const std::optional<int> height = target_height(rec.resolution);
    const bool scale = height && (!host.display_height || *height < *host.display_height);
    const bool gpu = (ends_with(run.encoder, "_nvenc") || ends_with(run.encoder, "_amf")) && !scale && run.gpu_allowed;
    if (!gpu) {
        // Frames of the Windows capture sources live on the GPU; the Linux sources give system memory.
        if (host.source == platform::VideoSourceKind::windows_capture) then("hwdownload,format=bgra");
        if (scale) then("scale=-2:" + std::to_string(*height));
        then("format=nv12");
    }
    if (!chain.empty()) a.insert(a.end(), {"-vf", chain});
    // The encoder counts in microseconds, as the frames are stamped. Without a time base of its own it
    // takes one from the rate FFmpeg guessed from the first frames, and a start starved of processor time
    // (frames 50 ms apart) would keep the whole run at that guessed rate, dropping every frame between.
    a.insert(a.end(), {"-map", "0:v", "-fps_mode:v", "vfr", "-enc_time_base:v", "1/1000000", "-c:v", run.encoder});
    for (std::string& option : backend_options(run.encoder, rec.encoder)) a.push_back(std::move(option));

    const std::uint64_t kbps = video_bitrate_kbps(rec);
    a.insert(a.end(), {"-b:v", std::to_string(kbps) + "k", "-maxrate", std::to_string(kbps) + "k", "-bufsize",
                       std::to_string(2 * kbps) + "k", "-g", std::to_string(2 * run.fps), "-force_key_frames",
                       keyframe_expression(run.fps)});
    // Every frame reaches its segment at once. The muxer's own buffer holds a quarter of a megabyte: the
    // newest second or more of a starved capture, and of a still picture, which takes few bytes a second.
    SegmentRun segments = run.segments;
    segments.flush_each_packet = true;
    segment_args(a, rec.clip_seconds, run.buffer_dir, "seg", segments);
    return a;
}

}  // namespace mv
