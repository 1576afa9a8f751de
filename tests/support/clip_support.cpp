/*
 * Provides the clip tests' helpers: a RecordingApp that swaps the feedback services and the
 * shell's emit for recorders, run_program that runs a process and returns its captured standard
 * error, and parsers that read duration, stream counts, audio titles and start time out of
 * FFmpeg's report. All recorders and the FFmpeg location share one mutex held by shared_ptr, so
 * the lambdas stay valid however long they are kept. pes_packet builds raw MPEG-TS bytes for tests
 * that feed a muxer.
 */
#include "support/clip_support.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "platform/fs.h"
#include "platform/process.h"

namespace mv::test {

RecordingApp::RecordingApp(Settings settings, RuntimeState runtime, std::optional<std::string> ffmpeg)
    : ffmpeg_(std::make_shared<std::optional<std::string>>(std::move(ffmpeg))) {
    // Lambdas capture copies of the shared_ptrs rather than `this`, so each keeps the mutex and
    // the record alive for as long as any copy of the service exists.
    auto mu = mu_;
    auto seen = seen_;
    ShellServices shell;
    shell.emit = [mu, seen](const std::string& event, const std::string& payload) -> Status {
        std::lock_guard lock(*mu);
        seen->events.emplace_back(event, payload);
        return {};
    };
    app_ = std::make_unique<App>(std::move(shell));
    app_->manage(std::make_shared<AppState>(std::move(settings), std::move(runtime)));
    // The feedback services are replaced in place; the destructor puts back real_feedback(), so
    // only one RecordingApp should be live at a time.
    FeedbackServices& f = feedback();
    f.play_sound = [mu, seen](App&, int index) {
        std::lock_guard lock(*mu);
        seen->sounds.push_back(index);
    };
    f.notify = [mu, seen](App&, const std::string& message) {
        std::lock_guard lock(*mu);
        seen->notices.push_back(message);
    };
    f.log = [mu, seen](std::string_view line) {
        std::lock_guard lock(*mu);
        seen->logs.emplace_back(line);
    };
    // find_ffmpeg reads the shared optional under the mutex, so a later set_ffmpeg changes what
    // every following call answers.
    auto where = ffmpeg_;
    f.find_ffmpeg = [mu, where]() {
        std::lock_guard lock(*mu);
        return *where;
    };
    // Auto-cleanup does nothing here, so tests never touch real clip folders through it.
    f.run_auto_cleanup = [](App&) {};
}

RecordingApp::~RecordingApp() { feedback() = real_feedback(); }

// Copies the whole record under the lock, giving a consistent snapshot even while other threads
// keep recording.
Observed RecordingApp::observed() const {
    std::lock_guard lock(*mu_);
    return *seen_;
}

void RecordingApp::clear() {
    std::lock_guard lock(*mu_);
    *seen_ = Observed{};
}

bool RecordingApp::logged_containing(const std::string& needle) const {
    std::lock_guard lock(*mu_);
    for (const auto& l : seen_->logs) {
        if (l.find(needle) != std::string::npos) return true;
    }
    return false;
}

void RecordingApp::set_ffmpeg(std::optional<std::string> ffmpeg) {
    std::lock_guard lock(*mu_);
    *ffmpeg_ = std::move(ffmpeg);
}

std::string test_ffmpeg() {
#ifdef _WIN32
    // The static build scripts/setup unpacks into the build folder, seen through Wine's Z: drive.
    std::string path = MV_WIN_FFMPEG;
    // Turns a Unix-style build path into a Wine drive path, e.g. "/b/ffmpeg.exe" becomes
    // "Z:\b\ffmpeg.exe".
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
#else
    return "/usr/bin/ffmpeg";
#endif
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& scratch_dir) {
    // The shared atomic counter gives each run, even concurrent ones, its own standard-error file
    // in the scratch folder.
    static std::atomic<unsigned> counter{0};
    const std::string err_path = platform::path_join(scratch_dir, "run-" + std::to_string(counter++) + ".err");
    platform::ProcessOptions options;
    options.argv = argv;
    options.stderr_file = err_path;
    RunResult result;
    auto process = platform::start_process(options);
    // When the process cannot start, `code` stays empty; the error file is still read if it
    // exists.
    if (process) result.code = process->wait_for(std::chrono::minutes(5));
    auto read = platform::read_file(err_path);
    if (read.kind == platform::ReadOutcome::Kind::ok) result.err = read.bytes;
    (void)platform::remove_file(err_path);
    return result;
}

MediaFacts parse_media_report(const std::string& report) {
    MediaFacts facts;
    bool in_audio = false;
    bool titled = false;
    std::size_t pos = 0;
    // Walks the report line by line; the last line may lack a newline, hence the fallback to the
    // report's end.
    while (pos < report.size()) {
        std::size_t end = report.find('\n', pos);
        if (end == std::string::npos) end = report.size();
        std::string line = report.substr(pos, end - pos);
        pos = end + 1;
        // Drops a trailing carriage return so CRLF output from the Windows build compares like
        // Unix output.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only the first "Duration: " counts; "Duration: 00:01:02.50" gives 0*3600 + 1*60 + 2.5 =
        // 62.5 seconds.
        if (const auto d = line.find("Duration: "); d != std::string::npos && !facts.duration) {
            int h = 0, m = 0;
            double s = 0;
            if (std::sscanf(line.c_str() + d + 10, "%d:%d:%lf", &h, &m, &s) == 3) facts.duration = h * 3600 + m * 60 + s;
        }
        // Each stream line ends the previous stream's metadata, counts video, and for audio opens
        // an empty title slot that later metadata lines fill.
        if (line.find("Stream #") != std::string::npos) {
            in_audio = line.find(": Audio:") != std::string::npos;
            if (line.find(": Video:") != std::string::npos) ++facts.video_streams;
            if (in_audio) facts.audio_titles.emplace_back();
            titled = false;
            continue;
        }
        // MP4 keeps a track's name as its handler name, Matroska as its title.
        const auto colon = line.find(": ");
        const auto key_at = line.find_first_not_of(' ');
        // Only metadata lines under an audio stream are read, so container metadata before the
        // first stream never lands in a title.
        if (!in_audio || colon == std::string::npos || key_at == std::string::npos) continue;
        // The key is the first word, e.g. "    title           : Mic" yields key "title" and value
        // "Mic".
        const std::string key = line.substr(key_at, line.find(' ', key_at) - key_at);
        if (key == "title") {
            facts.audio_titles.back() = line.substr(colon + 2);
            titled = true;
        } else if (key == "handler_name" && !titled) {
            facts.audio_titles.back() = line.substr(colon + 2);
        }
    }
    return facts;
}

MediaFacts media_facts(const std::string& ffmpeg, const std::string& file, const std::string& scratch_dir) {
    return parse_media_report(run_program({ffmpeg, "-hide_banner", "-i", file}, scratch_dir).err);
}

std::optional<double> start_time_from_report(std::string_view report) {
    // The file's own path is echoed in the report and may hold "start: ": only the line of the
    // input's duration counts.
    std::size_t at = 0;
    // Each "Duration:" occurrence is tried in turn; one without "start: " moves the search past
    // its line.
    while ((at = report.find("Duration:", at)) != std::string_view::npos) {
        const std::size_t line_end = std::min(report.find('\n', at), report.size());
        const std::string_view line = report.substr(at, line_end - at);
        at = line_end;
        const std::size_t s = line.find("start: ");
        if (s == std::string_view::npos) continue;
        std::string_view value = line.substr(s + 7);
        // The value ends at the next comma, e.g. "start: 1.400000, bitrate" gives "1.400000",
        // trimmed and parsed as 1.4.
        value = value.substr(0, std::min(value.find(','), value.size()));
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
        double v = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        // The first line with "start: " decides: an empty value or trailing text yields nothing
        // instead of searching on.
        if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

std::optional<double> ffmpeg_start_time(const std::string& ffmpeg, const std::string& file,
                                        const std::string& scratch_dir) {
    return start_time_from_report(run_program({ffmpeg, "-hide_banner", "-i", file}, scratch_dir).err);
}

std::string decode_errors(const std::string& clip, const std::string& scratch_dir) {
    // "-v error" keeps only errors and "-f null -" decodes every frame without writing output.
    auto run = run_program({test_ffmpeg(), "-hide_banner", "-v", "error", "-i", clip, "-f", "null", "-"}, scratch_dir);
    std::string errors;
    std::size_t start = 0;
    for (std::size_t nl; (nl = run.err.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = run.err.substr(start, nl - start);
        // Lines mentioning timestamps or DTS are dropped, so a clean clip returns an empty string.
        if (line.find("timestamp") == std::string::npos && line.find("DTS") == std::string::npos) errors += line + "\n";
    }
    return errors;
}

std::string pes_packet(std::uint16_t pid, std::uint64_t pts, bool video) {
    std::string p(188, '\xff');
    const unsigned char head[] = {0x47, static_cast<unsigned char>(0x40 | (pid >> 8)), static_cast<unsigned char>(pid & 0xFF),
                                  0x10, 0x00, 0x00, 0x01, static_cast<unsigned char>(video ? 0xE0 : 0xC0), 0x00, 0x00,
                                  0x80, 0x80, 0x05,
                                  static_cast<unsigned char>(0x21 | ((pts >> 29) & 0x0E)),
                                  static_cast<unsigned char>((pts >> 22) & 0xFF),
                                  static_cast<unsigned char>(((pts >> 14) & 0xFE) | 1),
                                  static_cast<unsigned char>((pts >> 7) & 0xFF),
                                  static_cast<unsigned char>(((pts << 1) & 0xFE) | 1)};
    // The header overwrites the start of a 188-byte buffer; the remaining bytes keep their 0xff
    // fill.
    std::copy(std::begin(head), std::end(head), p.begin());
    return p;
}

}  // namespace mv::test
