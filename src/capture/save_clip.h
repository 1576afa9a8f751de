#pragma once
// Saving a clip: one unnamed thread per request turns the newest segments of the running buffer into
// a clip in the game's folder and reports the outcome.
#include <cstdint>
#include <string>

namespace mv {

class App;

// Starts the save thread; counted as a save under way from this call until the thread ends. Refused
// (false, nothing started) once the program's exit has begun.
bool start_save_clip(App& app);
// Body of the save thread for a press at `pressed` (system time, 100-ns units); without it, a press now.
void save_clip_thread(App& app, std::uint64_t pressed);
void save_clip_thread(App& app);
// The notice of a saved clip: the file's length rounded to whole seconds, whether part of it lacks
// sound, and its name.
std::string clip_saved_text(double seconds, const std::string& name, bool sound_incomplete = false);
// Save threads started and not yet ended.
int saves_in_progress();
// Saves that took their segments from this buffer folder and have not finished with them.
int saves_reading(const std::string& buffer_dir);

}  // namespace mv
