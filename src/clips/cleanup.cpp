/*
 * Keeps the clips folder under its size limit by removing the oldest clips first. plan_cleanup
 * works from a clip listing alone and picks which clips go. run_cleanup reads the settings and the
 * last clip, calls plan_cleanup, removes the files and reports what it did. cleanup_thread picks
 * between the unbounded run and the bounded one, whose CleanupBound adds spared paths and caps how
 * many clips may go.
 */
#include <algorithm>

#include "actions/actions.h"
#include "app.h"
#include "clips/clips.h"
#include "log.h"
#include "platform/dir.h"
#include "platform/fs.h"
#include "state/state.h"

namespace mv {

// Only A to Z are folded, so names that differ in the case of non-ASCII letters still differ;
// equal lengths are checked first because bytes are compared pair by pair.
bool same_text_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// True when the path names the clip's main file or any of its other paths, compared the same way.
bool names_clip(std::string_view path, const ClipFile& clip) {
    if (same_text_ignoring_ascii_case(path, clip.path)) return true;
    return std::any_of(clip.other_paths.begin(), clip.other_paths.end(),
                       [&](const std::string& other) { return same_text_ignoring_ascii_case(path, other); });
}

CleanupPlan plan_cleanup(const std::vector<ClipFile>& clips, std::uint32_t max_gb,
                         const std::vector<std::string>& protected_favorites,
                         const std::optional<std::string>& last_clip) {
    // Decimal gigabytes: max_gb 2 gives 2,000,000,000 bytes, and the 64-bit product cannot
    // overflow for any 32-bit max_gb.
    const std::uint64_t limit = static_cast<std::uint64_t>(max_gb) * 1'000'000'000ULL;
    // The limit is about the clips folder's own files: what only a link brings into it lies
    // elsewhere, and removing a link frees nothing.
    const auto counts = [](const ClipFile& clip) { return !clip.outside && !clip.link; };
    std::uint64_t total = 0;
    for (const auto& clip : clips) {
        if (counts(clip)) total += clip.bytes;
    }
    const FavoriteSet favorites(protected_favorites);
    CleanupPlan plan;
    plan.over_limit = total > limit;
    // From the oldest clip on; spared clips stay in the total.
    for (auto it = clips.rbegin(); it != clips.rend() && total > limit; ++it) {
        // Skipped clips leave the total as it was, so the loop can end with the folder still over
        // the limit.
        if (!counts(*it) || favorites.holds_any(*it)) continue;
        if (last_clip && names_clip(*last_clip, *it)) continue;
        plan.victims.push_back(it->path);
        // Example: limit 2e9, counted clips of 1.5e9 and 0.8e9 (the oldest last): the total is
        // 2.3e9, the 0.8e9 clip goes, and 1.5e9 ends the loop. The clamp at zero stops unsigned
        // wraparound.
        total = total > it->bytes ? total - it->bytes : 0;
    }
    return plan;
}

namespace {

void run_cleanup(App& app, const CleanupBound* bound) {
    auto& state = app.state<AppState>();
    const Storage storage = state.settings.with([](const Settings& s) { return s.storage; });
    // With max_gb 0 nothing is removed, where a plan with a zero limit would take every unspared
    // clip.
    if (!storage.auto_cleanup || storage.max_gb == 0) return;

    const std::vector<ClipFile> clips = collect_clips(storage.clips_dir);
    const auto last_clip = state.runtime.with([](const RuntimeState& r) { return r.last_clip; });
    std::vector<std::string> spared;
    if (storage.protect_favorites) spared = storage.favorites;
    // A bound's spared paths are added even when favourites are not protected.
    if (bound) spared.insert(spared.end(), bound->spared.begin(), bound->spared.end());
    CleanupPlan plan = plan_cleanup(clips, storage.max_gb, spared, last_clip);
    // Settings stored since the person agreed (another page, a favourite undone) may want more: what
    // they agreed to is the most that goes; the next cleanup takes the rest.
    const bool held_back = bound && plan.victims.size() > bound->most;
    if (held_back) {
        log_line("limpeza automática: " + std::to_string(plan.victims.size()) + " clipe(s) acima do limite, só " +
                 std::to_string(bound->most) + " confirmado(s)");
        plan.victims.resize(bound->most);
    }

    std::size_t removed = 0;
    for (const auto& victim : plan.victims) {
        // A clip that cannot be removed is neither counted nor logged, and its sound mark is left
        // in place.
        if (!platform::remove_file_even_read_only(victim)) continue;
        (void)platform::remove_file(incomplete_sound_mark(storage.clips_dir, victim));
        ++removed;
        log_line("limpeza automática: removido " + victim);
    }
    // The notice and the state-changed event go out only when at least one file was removed.
    if (removed > 0) {
        notify(app, "Limpeza automática: " + std::to_string(removed) +
                        " clipe(s) antigo(s) removido(s) para manter a pasta abaixo de " +
                        std::to_string(storage.max_gb) + " GB.");
        (void)app.emit("state-changed", "null");
    } else if (plan.over_limit && !held_back) {
        log_line("limpeza automática: limite excedido, mas só restam favoritos protegidos");
    }
}

}  // namespace

void cleanup_thread(App& app, const std::optional<CleanupBound>& bound) {
    // With a bound, at most bound.most clips go; without one, every clip the plan picks goes.
    if (bound) run_bounded_cleanup(app, *bound);
    else run_auto_cleanup(app);
}

void run_auto_cleanup(App& app) { run_cleanup(app, nullptr); }

void run_bounded_cleanup(App& app, const CleanupBound& bound) { run_cleanup(app, &bound); }

}  // namespace mv
