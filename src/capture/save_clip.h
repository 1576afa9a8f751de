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
// What of a clip's moment its file leaves out or shows standing still, in seconds: a pause of the
// capture for a full disk, left out of picture and sound alike, and the picture's hole at the press
// (the capture stood still there), kept.
struct ClipHoles {
    double pause_left_out = 0;
    double picture_stood_still = 0;
};
// The notice of a saved clip: the file's length rounded to whole seconds, the holes of its moment,
// whether part of it lacks sound, and its name.
std::string clip_saved_text(double seconds, const std::string& name, bool sound_incomplete = false,
                            ClipHoles holes = {});
// Save threads started and not yet ended.
int saves_in_progress();
// Saves that took their segments from this buffer folder and have not finished with them.
int saves_reading(const std::string& buffer_dir);

}  // namespace mv
