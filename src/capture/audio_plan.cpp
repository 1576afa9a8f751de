/*
 * Works out, from a process snapshot and the audio system's sessions, which processes feed each of
 * the Game, Chat and Other stems and which non-default output endpoint each of those stems
 * captures. It also lists, per endpoint, the names of apps that are playing. plan_audio_sources
 * reads both inputs and hands them to build_audio_plan, which takes them as plain arguments so any
 * snapshot can be planned. The rest are helpers: display names for executables, and a device's
 * friendly name read from reg output.
 */
#include "capture/audio_plan.h"

#include <algorithm>
#include <unordered_map>

#include "game_detect/game_detect.h"
#include "platform/process.h"
#include "platform/system_programs.h"
#include "util/unicode_case.h"
#include "util/utf8.h"

namespace mv {

// "media" and "aux" both land on Other; any other route value maps to no stem, so processes routed
// that way are never entered.
std::optional<Stem> route_stem(std::string_view route) {
    if (route == "game") return Stem::Game;
    if (route == "chat") return Stem::Chat;
    if (route == "media" || route == "aux") return Stem::Other;
    return std::nullopt;
}

// Grows the set from root in repeated passes until a pass adds nothing. Entries with pid 0 are
// never added. Order matters: if 30 (parent 20) is listed before 20 (parent 10), the first pass
// adds only 20, the second adds 30, and the third adds nothing and returns. The root is in the
// result even when it is absent from the snapshot.
std::set<std::uint32_t> process_tree_pids(const std::vector<ProcessEntry>& snapshot, std::uint32_t root) {
    std::set<std::uint32_t> tree{root};
    for (;;) {
        const std::size_t before = tree.size();
        for (const ProcessEntry& p : snapshot)
            if (p.pid != 0 && tree.count(p.parent_pid)) tree.insert(p.pid);
        if (tree.size() == before) return tree;
    }
}

namespace {

bool in_any(const std::vector<std::set<std::uint32_t>>& trees, std::uint32_t pid) {
    return std::any_of(trees.begin(), trees.end(), [&](const auto& t) { return t.count(pid) != 0; });
}

// For Game, the job's game pid comes first if it is in the snapshot, and its whole tree is
// excluded so routed processes inside it are not entered a second time.
std::vector<PlanEntry> stem_entries(const AudioCaptureJob& job, Stem stem, const std::vector<ProcessEntry>& snapshot,
                                    const std::unordered_map<std::uint32_t, const ProcessEntry*>& by_pid) {
    std::vector<PlanEntry> entries;
    std::set<std::uint32_t> excluded;
    if (stem == Stem::Game && job.game_pid != 0) {
        if (auto it = by_pid.find(job.game_pid); it != by_pid.end()) entries.emplace_back(job.game_pid, it->second->exe);
        excluded = process_tree_pids(snapshot, job.game_pid);
    }
    // Without routes, the result is the game entry alone, or empty for the other stems.
    if (job.routes.empty()) return entries;
    for (const ProcessEntry& p : snapshot) {
        auto route = job.routes.find(p.exe);
        if (route == job.routes.end() || route_stem(route->second) != stem) continue;
        // A child of the same program is captured through its parent's tree.
        if (auto parent = by_pid.find(p.parent_pid); parent != by_pid.end() && parent->second->exe == p.exe) continue;
        if (excluded.count(p.pid)) continue;
        entries.emplace_back(p.pid, p.exe);
    }
    return entries;
}

}  // namespace

AudioSourcePlan build_audio_plan(const AudioCaptureJob& job, const std::vector<ProcessEntry>& snapshot,
                                 const std::optional<std::string>& default_id,
                                 const std::vector<EndpointSession>& sessions) {
    std::unordered_map<std::uint32_t, const ProcessEntry*> by_pid;
    for (const ProcessEntry& p : snapshot) by_pid.emplace(p.pid, &p);

    AudioSourcePlan plan;
    for (Stem stem : {Stem::Game, Stem::Chat, Stem::Other}) {
        if (std::find(job.stems.begin(), job.stems.end(), stem) == job.stems.end()) continue;
        const auto s = static_cast<std::size_t>(stem);
        std::vector<PlanEntry> entries = stem_entries(job, stem, snapshot, by_pid);
        std::vector<std::set<std::uint32_t>> trees;
        for (const PlanEntry& e : entries) trees.push_back(process_tree_pids(snapshot, e.first));

        // Only sessions played by some entry's tree, on an endpoint other than the default,
        // qualify; with no default_id every endpoint qualifies. A later session replaces the
        // choice when it is active or the current choice is not, so the last active session wins,
        // or else the last inactive one.
        const EndpointSession* chosen = nullptr;
        for (const EndpointSession& session : sessions) {
            if (!in_any(trees, session.pid) || (default_id && session.endpoint_id == *default_id)) continue;
            if (chosen == nullptr || session.active || !chosen->active) chosen = &session;
        }
        if (chosen) plan.stems.endpoints[s] = chosen->endpoint_id;

        // Unlike the endpoint choice, this looks at sessions on every endpoint, the default
        // included.
        if (stem == Stem::Game)
            plan.game_active = std::any_of(sessions.begin(), sessions.end(),
                                           [&](const EndpointSession& e) { return e.active && in_any(trees, e.pid); });

        // Entries whose tree has any session on the chosen endpoint are dropped. Only entries with
        // no session there stay in the per-process list.
        if (chosen) {
            std::vector<PlanEntry> kept;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const bool plays_there = std::any_of(sessions.begin(), sessions.end(), [&](const EndpointSession& e) {
                    return e.endpoint_id == chosen->endpoint_id && trees[i].count(e.pid);
                });
                if (!plays_there) kept.push_back(entries[i]);
            }
            entries = std::move(kept);
        }
        plan.stems.entries[s] = std::move(entries);
    }

    // Each active session whose pid is in the snapshot adds a name once, in first-seen order. The
    // key is nullopt only when default_id is known and equals the session's endpoint; otherwise it
    // is the endpoint id.
    for (const EndpointSession& session : sessions) {
        auto process = by_pid.find(session.pid);
        if (!session.active || process == by_pid.end()) continue;
        std::string name = session.pid == job.game_pid ? job.game_name : app_display_name(process->second->exe);
        std::optional<std::string> key;
        if (!default_id || session.endpoint_id != *default_id) key = session.endpoint_id;
        auto& names = plan.active_apps[key];
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return plan;
}

// A failed snapshot yields an empty list. Executable names become valid UTF-8 and full lowercase
// before any comparison made with them.
std::vector<ProcessEntry> audio_process_snapshot() {
    std::vector<ProcessEntry> list;
    auto snapshot = platform::process_snapshot();
    if (!snapshot) return list;
    list.reserve(snapshot->size());
    for (const platform::ProcessEntry& p : *snapshot)
        list.push_back(ProcessEntry{p.pid, p.parent_pid, to_lower_full(to_valid_utf8(p.exe_name))});
    return list;
}

AudioSourcePlan plan_audio_sources(const AudioCaptureJob& job) {
    const std::vector<ProcessEntry> snapshot = audio_process_snapshot();
    const platform::AudioSessions read = platform::audio_system()->sessions();
    return build_audio_plan(job, snapshot, read.default_id, read.sessions);
}

// known_game wins. Otherwise ".exe" is stripped, so "spotify.exe" gives "Spotify" from the table
// and "obs64.exe" gives capitalize_first("obs64"). A bare ".exe" is stripped to empty and returns
// an empty string.
std::string app_display_name(std::string_view exe) {
    if (auto game = known_game(exe)) return *game;
    std::string_view stem = exe;
    if (stem.size() > 3 && stem.ends_with(".exe")) stem.remove_suffix(4);
    static const std::map<std::string_view, std::string_view> fixed = {
        {"msedge", "Edge"},     {"chrome", "Chrome"},       {"firefox", "Firefox"},
        {"brave", "Brave"},     {"opera", "Opera"},         {"spotify", "Spotify"},
        {"vlc", "VLC"},         {"discord", "Discord"},     {"ts3client_win64", "TeamSpeak"},
        {"teamspeak", "TeamSpeak"}, {"ms-teams", "Teams"},  {"slack", "Slack"},
        {"zoom", "Zoom"},
    };
    if (auto it = fixed.find(stem); it != fixed.end()) return std::string(it->second);
    if (stem.empty()) return std::string();
    return capitalize_first(stem);
}

// Returns the rest of the first line containing "REG_SZ", trimmed of blanks, so "    x    REG_SZ
// Speakers" gives "Speakers"; it returns nullopt if no line has it. The loop runs while pos <=
// size so a last line without '\n' is still read.
std::optional<std::string> parse_reg_sz(std::string_view output) {
    const std::string text = platform::console_output_text(output);
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto at = line.find("REG_SZ"); at != std::string_view::npos) {
            std::string_view name = line.substr(at + 6);
            const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
            while (!name.empty() && blank(name.front())) name.remove_prefix(1);
            while (!name.empty() && blank(name.back())) name.remove_suffix(1);
            return std::string(name);
        }
        pos = end + 1;
    }
    return std::nullopt;
}

// The part after the last '.' of the id names the registry key under Render. The endpoint id
// itself is returned when reg cannot start or its output has no REG_SZ line. Standard output is
// read to its end before the wait of at most ten seconds.
std::string device_friendly_name(const std::string& endpoint_id) {
    const std::size_t dot = endpoint_id.rfind('.');
    const std::string key = dot == std::string::npos ? endpoint_id : endpoint_id.substr(dot + 1);
    platform::ProcessOptions options;
    options.argv = {platform::system_program_path(platform::SystemProgram::reg), "query",
                    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\" + key + "\\Properties",
                    "/v", "{a45c254e-df1c-4efd-8020-67d146a850e0},2"};
    options.stdout_pipe = true;
    auto process = platform::start_process(options);
    if (!process) return endpoint_id;
    const std::string output = process->read_stdout_all();
    process->wait_for(std::chrono::seconds(10));
    return parse_reg_sz(output).value_or(endpoint_id);
}

}  // namespace mv
