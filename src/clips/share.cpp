// The share export: one FFmpeg pass into ".share" that fits a target size, with "share-progress"
// events read from FFmpeg's progress output.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include "app.h"
#include "capture/video.h"
#include "clips/clips.h"
#include "clips/media.h"
#include "clips/media_parts.h"
#include "json/reader.h"
#include "json/write.h"
#include "log.h"
#include "platform/fs.h"
#include "util/utf8.h"

namespace mv {

namespace {

// A re-encode aims this far under the rate that would have just fitted.
constexpr double kShareRetryMargin = 0.95;
// Stops of exports not started yet that are remembered; older ones are forgotten.
constexpr std::size_t kEarlyStopsKept = 64;

// The named exports under way: whether each was stopped, and its FFmpeg while one runs.
struct ShareRuns {
    std::mutex mutex;
    struct Entry {
        bool stopped = false;
        platform::Process* process = nullptr;
    };
    std::map<std::string, Entry> running;
    std::deque<std::string> stopped_early;
};

ShareRuns& share_runs() {
    static ShareRuns& runs = *new ShareRuns;
    return runs;
}

// One named export's place among the runs, from its start to its answer. An unnamed one has none.
class ShareRunEntry {
public:
    explicit ShareRunEntry(std::string run) : run_(std::move(run)) {
        if (run_.empty()) return;
        ShareRuns& runs = share_runs();
        std::lock_guard lock(runs.mutex);
        auto early = std::find(runs.stopped_early.begin(), runs.stopped_early.end(), run_);
        const bool stopped = early != runs.stopped_early.end();
        if (stopped) runs.stopped_early.erase(early);
        runs.running[run_].stopped = stopped;
    }
    ~ShareRunEntry() {
        if (run_.empty()) return;
        ShareRuns& runs = share_runs();
        std::lock_guard lock(runs.mutex);
        runs.running.erase(run_);
    }
    ShareRunEntry(const ShareRunEntry&) = delete;
    ShareRunEntry& operator=(const ShareRunEntry&) = delete;

    const std::string& run() const { return run_; }
    bool stopped() const {
        if (run_.empty()) return false;
        ShareRuns& runs = share_runs();
        std::lock_guard lock(runs.mutex);
        return runs.running[run_].stopped;
    }
    // The FFmpeg that a stop ends from now on (null once it is over); one stopped already is ended.
    void attach(platform::Process* process) const {
        if (run_.empty()) return;
        ShareRuns& runs = share_runs();
        std::lock_guard lock(runs.mutex);
        auto& entry = runs.running[run_];
        entry.process = process;
        if (process && entry.stopped) process->kill();
    }

private:
    std::string run_;
};

// Reads FFmpeg's progress lines while it runs and sends the page one event per "out_time_us=" line;
// true when FFmpeg started and exited with code 0.
bool share_progress_task(const platform::ProcessOptions& command, App& app, double duration,
                         std::vector<std::string> temporary_files, const ShareRunEntry& entry) {
    auto run = LibraryRun::start(command, std::move(temporary_files));
    if (!run) return false;
    platform::Process* process = &run->process();
    entry.attach(process);
    struct Detach {
        const ShareRunEntry& entry;
        ~Detach() { entry.attach(nullptr); }
    } detach{entry};
    std::string run_key;
    if (!entry.run().empty()) {
        run_key = ",\"run\":";
        json::append_string(run_key, entry.run());
    }
    std::string pending;
    for (std::string chunk; !(chunk = process->read_stdout_some()).empty();) {
        pending += chunk;
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string_view line(pending.data() + start, nl - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (const auto pct = progress_pct(line, duration)) {
                (void)app.emit("share-progress", "{\"pct\":" + json::format_f64(*pct) + run_key + "}");
            }
        }
        pending.erase(0, start);
    }
    std::optional<int> code;
    while (!(code = process->wait_for(std::chrono::hours(24)))) {
        if (!platform::process_exists(process->pid())) return false;
    }
    return *code == 0;
}

// One FFmpeg run of an export into `temp`, with its log read back and deleted; a failed run leaves
// no temporary file and one log line. `cause` is set to what the user can act on, when known.
bool run_export(App& app, const std::string& clip, const std::vector<std::string>& args, const std::string& temp,
                const std::string& log_file, double duration, const ShareRunEntry& entry,
                std::optional<std::string>& cause) {
    auto command = ffmpeg_command();
    if (!command) return false;
    command->argv.insert(command->argv.end(), args.begin(), args.end());
    command->stdout_pipe = true;
    if (auto created = platform::WriteFile::create(log_file); created) {
        (void)created->close();
        command->stderr_file = log_file;
    }
    prepare_output_file(temp);
    const bool ok = share_progress_task(*command, app, duration, {temp, log_file}, entry);
    const auto read = platform::read_file(log_file);
    const bool readable = read.kind == platform::ReadOutcome::Kind::ok && is_valid_utf8(read.bytes);
    const std::string log_text = readable ? read.bytes : std::string();
    (void)platform::remove_file(log_file);
    if (!ok) {
        // Looked at before the partial file goes: it is what filled the disk.
        cause = full_disk_cause(platform::path_parent(temp));
        (void)platform::remove_file(temp);
        if (entry.stopped()) {
            log_line("compartilhar cancelado (" + clip + ")");
        } else {
            // A log on a full disk holds nothing: the cause is said all the same.
            std::string why = log_tail(log_text);
            if (trim_space(why).empty()) why = cause ? *cause : "o FFmpeg terminou sem mensagem";
            else if (cause) why = *cause + " | " + why;
            log_line("compartilhar falhou (" + clip + "): " + why);
        }
    }
    return ok;
}

// The output names of the exports under way, ASCII letters in lower case as Windows compares names:
// an export takes a name no other one in flight writes.
struct SharedNamesInUse {
    std::mutex mutex;
    std::set<std::string> names;
};

SharedNamesInUse& shared_names_in_use() {
    static SharedNamesInUse& in_use = *new SharedNamesInUse;
    return in_use;
}

// The output name an export writes, held from its choice to the export's answer.
class SharedNameHeld {
public:
    // The first of `stem`'s names for `label` that no export under way holds: the plain one, else
    // "(2)", "(3)", ...
    SharedNameHeld(const std::string& folder, const std::string& stem, const std::string& label) {
        SharedNamesInUse& in_use = shared_names_in_use();
        std::lock_guard lock(in_use.mutex);
        for (int number = 1;; ++number) {
            name_ = share_output_name(stem, label, number);
            if (in_use.names.insert(ascii_lower(name_)).second) break;
        }
        path_ = platform::path_join(folder, name_);
    }
    ~SharedNameHeld() {
        SharedNamesInUse& in_use = shared_names_in_use();
        std::lock_guard lock(in_use.mutex);
        in_use.names.erase(ascii_lower(name_));
    }
    SharedNameHeld(const SharedNameHeld&) = delete;
    SharedNameHeld& operator=(const SharedNameHeld&) = delete;

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }

private:
    std::string name_;
    std::string path_;
};

// A clip name the program gives in a game folder: the folder's name, the time of the save, and the
// marks of a recording and of a second save in the same second.
bool is_saved_clip_stem(std::string_view stem, std::string_view folder) {
    static const std::regex time(R"(\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}(_gravacao)?(_\d+)?)");
    if (stem.size() <= folder.size() + 1 || stem.substr(0, folder.size()) != folder || stem[folder.size()] != '_') {
        return false;
    }
    const std::string rest(stem.substr(folder.size() + 1));
    return std::regex_match(rest, time);
}

std::string over_target_text(std::uint32_t target_mb) {
    return "O arquivo passou de " + std::to_string(target_mb) + " MB. Corte o clipe e tente de novo.";
}

}  // namespace

std::string share_stem(std::string_view clip, std::string_view folder) {
    // The clip's place below the folder, one component after the other, however its path was written.
    const std::string_view below = path_below_folder(clip, folder).value_or(clip);
    std::vector<std::string_view> parts;
    for (std::size_t pos = 0; pos < below.size();) {
        const std::size_t stop = std::min(below.find_first_of("\\/", pos), below.size());
        const std::string_view part = below.substr(pos, stop - pos);
        if (!part.empty() && part != ".") parts.push_back(part);
        pos = stop + 1;
    }
    const NameParts name = split_file_name(parts.empty() ? std::string_view() : parts.back());
    if (parts.size() == 2 && is_saved_clip_stem(name.stem, parts[0])) {
        // No other clip of the library has such a stem, and a Matroska save of the same second is told apart.
        if (name.extension == "mp4") return name.stem;
        if (name.extension == "mkv") return name.stem + "_mkv";
    }
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a of the clip's place
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) hash = (hash ^ '/') * 1099511628211ull;
        for (const unsigned char c : parts[i]) hash = (hash ^ c) * 1099511628211ull;
    }
    std::string stem = name.stem + "~";
    static constexpr char kHex[] = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) stem += kHex[(hash >> shift) & 0xF];
    return stem;
}

std::string share_output_name(const std::string& stem, const std::string& label, int number) {
    std::string ending = "_" + label;
    if (number > 1) ending += " (" + std::to_string(number) + ")";
    return name_within(stem, ending + ".mp4");
}

SharePlan share_plan(double start, double end, std::uint64_t tracks, std::uint32_t target_mb) {
    SharePlan plan;
    plan.duration = std::max(end - start, 0.5);
    if (!(plan.duration >= 0.5)) plan.duration = 0.5;  // a NaN selection
    plan.audio_kbps = target_mb < 11 ? 96 : 160;
    plan.video_kbps = static_cast<double>(target_mb) * 8.0 * 1000.0 * 0.95 / plan.duration;
    if (tracks > 0) plan.video_kbps -= plan.audio_kbps;
    const double v = plan.video_kbps;
    plan.video_kbps_whole = !(v > 0) ? 0 : v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
    const std::uint32_t vk = plan.video_kbps_whole;
    struct Tier {
        std::uint32_t from_kbps, height, fps;
    };
    static constexpr Tier kTiers[] = {{6000, 1080, 60}, {3000, 720, 60}, {1200, 720, 30}, {450, 480, 30}, {0, 360, 30}};
    for (const Tier& t : kTiers) {
        if (vk >= t.from_kbps) {
            plan.max_height = t.height;
            plan.fps = t.fps;
            break;
        }
    }
    return plan;
}

ShareRate share_rate(const SharePlan& plan, std::uint32_t target_mb, double source_kbps) {
    ShareRate rate;
    rate.video_kbps = plan.video_kbps_whole;
    // Rounded up: the cap is what the clip carries, not a little less.
    if (source_kbps > 0 && source_kbps < rate.video_kbps) rate.video_kbps = static_cast<std::uint32_t>(std::ceil(source_kbps));
    // An encoder may run over its rate by up to its buffer: the buffer is a second of video where the
    // target leaves that much room above the planned size (5 % of it, and what the cap saved), and
    // less, down to a tenth of a second, where it does not.
    const double room = static_cast<double>(target_mb) * 8000.0 * 0.05 +
                        std::max(plan.video_kbps - rate.video_kbps, 0.0) * plan.duration;
    const double video = rate.video_kbps;
    rate.buffer_kbits = static_cast<std::uint32_t>(std::max(std::clamp(room, video / 10, video), 1.0));
    return rate;
}

ShareRate lowered_share_rate(const ShareRate& rate, std::uint64_t bytes, std::uint64_t limit) {
    if (bytes <= limit || bytes == 0) return rate;
    const double factor = static_cast<double>(limit) / static_cast<double>(bytes) * kShareRetryMargin;
    ShareRate out;
    out.video_kbps = std::max(static_cast<std::uint32_t>(rate.video_kbps * factor), 1u);
    out.buffer_kbits = std::max(static_cast<std::uint32_t>(rate.buffer_kbits * factor), 1u);
    return out;
}

std::optional<double> progress_pct(std::string_view line, double duration) {
    constexpr std::string_view kKey = "out_time_us=";
    if (line.substr(0, kKey.size()) != kKey) return std::nullopt;
    const std::string_view value = trim_space(line.substr(kKey.size()));
    double us = 0;
    const char* first = value.data();
    if (!value.empty() && value.front() == '+') ++first;
    auto [end, ec] = std::from_chars(first, value.data() + value.size(), us);
    if (ec != std::errc() || end != value.data() + value.size() || value.empty() || std::isnan(us)) return std::nullopt;
    return std::clamp(us / 1'000'000.0 / duration * 100.0, 0.0, 100.0);
}

std::string log_tail(std::string_view log) {
    std::vector<std::string_view> lines;
    while (!log.empty()) {
        const auto nl = log.find('\n');
        std::string_view line = log.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        log.remove_prefix(nl + 1);
    }
    std::string tail;
    for (std::size_t k = 0; k < 3 && k < lines.size(); ++k) {
        if (k > 0) tail += " | ";
        tail += lines[lines.size() - 1 - k];
    }
    return tail;
}

std::vector<std::string> share_args(const Selection& sel, std::uint32_t target_mb, const std::string& encoder,
                                    const ShareRate& rate, const std::string& temp_path, std::optional<CutStart> from) {
    const SharePlan plan = share_plan(sel.start, sel.end, sel.tracks, target_mb);
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y"};
    const std::vector<std::string> input = cut_input_args(sel, from);
    args.insert(args.end(), input.begin(), input.end());
    if (sel.tracks > 0) {
        const MixFilter mix = audio_mix_filter(sel.tracks, sel.volumes, false);
        args.insert(args.end(), {"-filter_complex", mix.filter, "-map", "0:v:0", "-map", "[mix]", "-c:a", "aac",
                                 "-b:a", std::to_string(plan.audio_kbps) + "k"});
    } else {
        args.insert(args.end(), {"-map", "0:v:0"});
    }
    if (target_mb == 0) {
        args.insert(args.end(), {"-c:v", "copy"});
    } else {
        const std::string video = std::to_string(rate.video_kbps) + "k";
        args.insert(args.end(), {"-vf",
                                 "scale=-2:'min(" + std::to_string(plan.max_height) + ",ih)',fps=" +
                                     std::to_string(plan.fps),
                                 "-c:v", encoder, "-b:v", video, "-maxrate", video, "-bufsize",
                                 std::to_string(rate.buffer_kbits) + "k"});
        if (encoder.size() >= 6 && encoder.substr(encoder.size() - 6) == "_nvenc") {
            args.insert(args.end(), {"-preset", "p5", "-rc", "cbr"});
        }
        // The frame rate filter holds the last picture for as long as the clip shows it, which in a
        // clip of uneven frame times reaches past the selection's end: the file ends where it does.
        args.insert(args.end(), {"-t", fixed_decimals(sel.end - sel.start, 3)});
    }
    args.insert(args.end(), {"-movflags", "+faststart", "-progress", "pipe:1", "-nostats", "-f", "mp4", temp_path});
    return args;
}

void stop_share(const std::string& run) {
    if (run.empty()) return;
    ShareRuns& runs = share_runs();
    std::lock_guard lock(runs.mutex);
    auto found = runs.running.find(run);
    if (found == runs.running.end()) {
        runs.stopped_early.push_back(run);
        if (runs.stopped_early.size() > kEarlyStopsKept) runs.stopped_early.pop_front();
        return;
    }
    found->second.stopped = true;
    if (found->second.process) found->second.process->kill();
}

Result<std::string> clip_share(App& app, const Selection& sel, std::uint32_t target_mb, const std::string& run_name) {
    const ShareRunEntry entry(run_name);
    if (entry.stopped()) return make_error(kShareStopped);
    auto clip = resolve_clip(app, sel.path);
    if (!clip) return Error{clip.error()};
    if (auto refused = selection_refusal(sel.start, sel.end, 0)) return make_error(std::move(*refused));
    // A short selection counts as half a second; an empty or reversed one has nothing to share.
    if (!(sel.end > sel.start)) return make_error(kSelectionTooShort);
    // A track count beyond any clip of ours would only build an endless filter graph.
    if (sel.tracks > kMaxAudioTracks) return make_error(kShareFailed);
    const std::string folder = clips_folder(app);
    const std::string share = platform::path_join(folder, ".share");
    if (auto made = platform::create_dirs(share); !made) {
        log_line("falha ao criar a pasta de compartilhamento (" + share + "): " + made.error());
        return make_error(platform::failure_text(kShareFailedWhat, made.error()));
    }

    const std::string label = target_mb > 0 ? std::to_string(target_mb) + "MB" : "original";
    // Each export writes an output of its own, and its own temporary file and log.
    const SharedNameHeld held(share, share_stem(*clip, folder), label);
    const std::string& out = held.path();
    const std::string run = std::to_string(next_temp_number());
    const std::string temp = platform::path_join(
        share, name_within(held.name().substr(0, held.name().size() - 4), "." + run + ".part.mp4"));
    const std::string log_file = platform::path_join(share, "share-error." + run + ".log");

    if (auto command = ffmpeg_command(); !command) return Error{command.error()};
    const SharePlan plan = share_plan(sel.start, sel.end, sel.tracks, target_mb);
    std::string encoder;
    if (target_mb > 0) {
        if (plan.video_kbps < 150) {
            return make_error("Este clipe é longo demais para comprimir para " + std::to_string(target_mb) + " MB.");
        }
        const auto ffmpeg = library_ffmpeg();
        if (!ffmpeg) return make_error("FFmpeg não encontrado.");
        encoder = choose_encoder(*ffmpeg, "h264", "auto");
    }
    const std::optional<ClipInfo> probed = probe_clip(*clip);
    // A copied picture begins at a key frame; an encoded one at the very start, decoded from the key
    // frame before it.
    const SelectionCheck checked = check_selection(*clip, probed, sel.start, sel.end,
                                                   target_mb == 0 ? CutOutput::mp4_copy : CutOutput::encoded);
    if (checked.refusal) return make_error(*checked.refusal);
    std::optional<std::string> cause;
    const auto failed = [&] {
        if (entry.stopped()) return make_error(kShareStopped);
        return make_error(cause ? platform::failure_text(kShareFailedWhat, *cause) : std::string(kShareFailed));
    };

    Selection resolved = sel;
    resolved.path = *clip;
    ShareRate rate = share_rate(plan, target_mb, probed ? probed->video_kbps : 0);
    const auto args = [&] {
        auto made = share_args(resolved, target_mb, encoder, rate, temp, checked.from);
        if (checked.sound_only) drop_picture_map(made);
        return made;
    };
    if (!run_export(app, *clip, args(), temp, log_file, plan.duration, entry, cause)) {
        return failed();
    }
    // Encoders keep to their rate only on average: a run that still lands over is made once more at
    // a rate lowered by its overshoot.
    const std::uint64_t limit = static_cast<std::uint64_t>(target_mb) * 1'000'000;
    if (const auto size = platform::file_size(temp); target_mb > 0 && size && *size > limit && !entry.stopped()) {
        rate = lowered_share_rate(rate, *size, limit);
        log_line("compartilhar passou do alvo (" + *clip + "): " + std::to_string(*size) + " bytes; refazendo a " +
                 std::to_string(rate.video_kbps) + "k");
        if (!run_export(app, *clip, args(), temp, log_file, plan.duration, entry, cause)) {
            return failed();
        }
    }
    // Stopped as it ended: the dialog that asked is gone, and nothing is left for it.
    if (entry.stopped()) {
        (void)platform::remove_file(temp);
        log_line("compartilhar cancelado (" + *clip + ")");
        return make_error(kShareStopped);
    }

    const OutputFit fit = output_fit(temp, checked, sel.start, sel.end);
    // FFmpeg may end well on a file the full disk cut short of its index.
    if (fit.verdict != OutputFit::fits) cause = full_disk_cause(share);
    if (cause) {
        log_line("compartilhar falhou (" + *clip + "): " + *cause);
        (void)platform::remove_file(temp);
        return failed();
    }
    if (fit.verdict == OutputFit::no_picture) {
        log_line("compartilhar gerou um arquivo sem vídeo ou sem duração (" + *clip + ")");
        (void)platform::remove_file(temp);
        return make_error(kShareFailed);
    }
    if (fit.verdict == OutputFit::elsewhere) {
        log_line("compartilhar fora do trecho (" + *clip + "): " + fixed_decimals(fit.seconds, 2) + " s para " +
                 fixed_decimals(sel.start, 3) + " a " + fixed_decimals(sel.end, 3));
        (void)platform::remove_file(temp);
        return make_error(kOutputOutsideSelection);
    }
    (void)platform::remove_file(out);
    if (auto moved = platform::rename_replace(temp, out); !moved) {
        log_line("falha ao mover o arquivo compartilhado (" + temp + " -> " + out + "): " + moved.error());
        // The export failed: its full-size temporary file is no use to anyone.
        (void)platform::remove_file(temp);
        return make_error(platform::failure_text(kShareFailedWhat, moved.error()));
    }
    if (target_mb > 0) {
        if (const auto size = platform::file_size(out); size && *size > limit) return make_error(over_target_text(target_mb));
    }
    return out;
}

}  // namespace mv
