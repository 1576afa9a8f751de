#include "app.h"
#include "clips/clips.h"
#include "commands/effects.h"
#include "commands/handlers.h"
#include "platform/dir.h"
#include "platform/fs.h"
#include "settings/settings_encode.h"
#include "settings/settings_file.h"
#include "state/state.h"

namespace mv {

namespace {

bool restart_wanted(const Settings& before, const Settings& after) {
    return recording_to_compact_json(before.recording) != recording_to_compact_json(after.recording) ||
           before.storage.temp_dir != after.storage.temp_dir || before.storage.clips_dir != after.storage.clips_dir;
}

bool cleanup_rules_changed(const Storage& before, const Storage& after) {
    return before.max_gb != after.max_gb || before.auto_cleanup != after.auto_cleanup ||
           before.protect_favorites != after.protect_favorites;
}

// How many clips a cleanup under `storage` would delete now, as the page counts them for its question.
std::size_t clips_cleanup_would_delete(App& app, const Storage& storage, const std::vector<std::string>& favorites) {
    if (!storage.auto_cleanup || storage.max_gb == 0) return 0;
    const auto last_clip = app.state<AppState>().runtime.with([](const RuntimeState& r) { return r.last_clip; });
    const std::vector<std::string> none;
    return plan_cleanup(collect_clips(storage.clips_dir), storage.max_gb, storage.protect_favorites ? favorites : none,
                        last_clip)
        .victims.size();
}

std::string texts_json(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        out += json_text(texts[i]);
    }
    return out + "]";
}

}  // namespace

CommandAnswer save_settings_command(App& app, const CommandArgs& args) {
    auto& state = app.state<AppState>();
    auto decoded = args.settings("new");
    if (!decoded) return Error{decoded.error()};
    Settings saved = std::move(*decoded);
    // How many clips the person agreed may go at once (the page asked before it sent this save).
    auto confirmed = args.optional_whole("cleanup_confirmed");
    if (!confirmed) return Error{confirmed.error()};
    const std::size_t agreed = static_cast<std::size_t>(confirmed->value_or(0));

    // Every later comparison and resolve_clip rely on a full clips folder: an empty or relative
    // one would let any file of the disk count as a clip. The buffer folder is made, emptied and
    // removed: a relative one would be so in whatever folder the program was started from.
    if (!platform::is_full_path(saved.storage.clips_dir) || !platform::is_full_path(saved.storage.temp_dir)) {
        return make_error("Use um caminho completo, ex.: D:\\Clipes");
    }

    // A clips folder that cannot be made would lose the next clip; the one in force stays.
    if (saved.storage.clips_dir != clips_folder(app)) {
        if (auto made = platform::create_dirs(saved.storage.clips_dir); !made) {
            return make_error(platform::failure_text("Não foi possível criar a pasta", made.error()));
        }
    }

    // A new limit, the cleanup switched on or favourites unprotected delete clips at once: never more
    // than the person was shown and agreed to. Settings stored since the question (another page, a
    // favourite undone) can make more go; the save is refused and the page asks again.
    const Storage in_force = state.settings.with([](const Settings& s) { return s.storage; });
    if (cleanup_rules_changed(in_force, saved.storage)) {
        const std::size_t wanted = clips_cleanup_would_delete(app, saved.storage, in_force.favorites);
        if (wanted > agreed) {
            return make_error("A limpeza automática excluiria agora mais clipes do que o confirmado (" +
                              std::to_string(wanted) + " em vez de " + std::to_string(agreed) +
                              "); a mudança não foi salva.");
        }
    }

    // The lock spans the merge, the write and the swap: a writer in between (game detection adding
    // a known game, a favourite, the mixer) either lands before and is merged or waits and follows.
    const CommandEffects& effects = command_effects(app);
    Settings previous;
    std::optional<std::string> failed;
    state.settings.with([&](Settings& current) {
        previous = clone_settings(current);
        saved.mixer = previous.mixer;
        saved.storage.favorites = previous.storage.favorites;
        if (auto written = effects.write_settings(saved); !written) {
            failed = written.error();
            return;
        }
        current = clone_settings(saved);
    });
    if (failed) return make_error(platform::failure_text("Falha ao salvar", *failed));

    if (saved.hotkeys != previous.hotkeys) {
        auto errors = effects.apply_hotkeys(app, saved.hotkeys);
        state.runtime.with([&](RuntimeState& r) { r.hotkey_errors = std::move(errors); });
    }
    const bool restart = restart_wanted(previous, saved);
    if (saved.storage.clips_dir != previous.storage.clips_dir) {
        effects.update_asset_scope(app, saved.storage.clips_dir);
    }
    if (restart && effects.buffer_running()) {
        effects.stop_buffer();
        effects.start_restart_thread(app);
    }
    if (cleanup_rules_changed(previous.storage, saved.storage)) {
        CleanupBound bound{agreed, {}};
        if (saved.storage.protect_favorites) bound.spared = saved.storage.favorites;
        effects.start_cleanup_thread(app, bound);
    }
    if (saved.general.autostart != previous.general.autostart) effects.apply_autostart(app, saved.general.autostart);
    (void)app.emit("state-changed", "null");

    const auto errors = state.runtime.with([](const RuntimeState& r) { return r.hotkey_errors; });
    return texts_json(errors);
}

}  // namespace mv
