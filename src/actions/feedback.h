#pragma once
// How the actions, the save-clip threads and the recordings reach the user and the rest of the
// program: cue sounds, notifications, log lines, events, FFmpeg's place and the automatic cleanup.
// One replaceable record, so that tests can watch every outcome.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mv {

class App;

struct FeedbackServices {
    std::function<void(App&, int)> play_sound;
    std::function<void(App&, const std::string&)> notify;
    std::function<void(std::string_view)> log;
    std::function<std::optional<std::string>()> find_ffmpeg;
    std::function<void(App&)> run_auto_cleanup;
};

// The real services; tests replace fields before starting any action and restore them after.
FeedbackServices& feedback();
FeedbackServices real_feedback();

void emit_state_changed(App& app);
// "clip-saved" with the file's full path.
void emit_clip_saved(App& app, const std::string& path);
// A clip or a recording saved at `path`: it becomes the last clip, whether part of its picture has
// no sound is kept with it (for the home page and the clips list), then "clip-saved".
void announce_saved_clip(App& app, const std::string& path, bool sound_incomplete);
// Log line, notification, then "state-changed".
void report(App& app, const std::string& message);

}  // namespace mv
