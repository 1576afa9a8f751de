#pragma once
// Which processes and output endpoints feed the stems Game, Chat and Other, decided afresh from the
// process list and the audio sessions; and the names under which applications and endpoints are shown.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/audio_capture.h"
#include "platform/audio_capture.h"

namespace mv {

// One process of the snapshot; exe is the lower-cased executable file name.
struct ProcessEntry {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::string exe;
};

using platform::EndpointSession;

// (process id, executable name)
using PlanEntry = std::pair<std::uint32_t, std::string>;

// What the sources are opened from, for Game, Chat and Other (index = stem number).
struct StemsPlan {
    std::array<std::vector<PlanEntry>, 3> entries;
    std::array<std::optional<std::string>, 3> endpoints;
    bool operator==(const StemsPlan&) const = default;
};

struct AudioSourcePlan {
    StemsPlan stems;
    // none = the default output endpoint
    std::map<std::optional<std::string>, std::vector<std::string>> active_apps;
    bool game_active = false;
};

// The stem a mixer route captures into: "game", "chat", "media"/"aux"; nothing for the rest.
std::optional<Stem> route_stem(std::string_view route);

std::set<std::uint32_t> process_tree_pids(const std::vector<ProcessEntry>& snapshot, std::uint32_t root);

// The plan from what was read of the system (the pure part of plan_audio_sources).
AudioSourcePlan build_audio_plan(const AudioCaptureJob& job, const std::vector<ProcessEntry>& snapshot,
                                 const std::optional<std::string>& default_id,
                                 const std::vector<EndpointSession>& sessions);

// Reads the process list and the sessions, then plans. Never fails: what cannot be read is left out.
AudioSourcePlan plan_audio_sources(const AudioCaptureJob& job);

// The process snapshot with lower-cased executable names; empty when it cannot be taken.
std::vector<ProcessEntry> audio_process_snapshot();

std::string app_display_name(std::string_view exe);

// The endpoint's name from the registry, or the id itself.
std::string device_friendly_name(const std::string& endpoint_id);
// The name in `reg query` output (UTF-8, or the console's code page on Windows): the rest of the first
// line holding "REG_SZ", trimmed.
std::optional<std::string> parse_reg_sz(std::string_view output);

}  // namespace mv
