#pragma once
// Saving a clip: one unnamed thread per request turns the newest segments of the running buffer into
// a clip in the game's folder and reports the outcome.
namespace mv {

class App;

// Starts the save thread; counted as a save under way from this call until the thread ends.
void start_save_clip(App& app);
// Body of the save thread.
void save_clip_thread(App& app);
// Save threads started and not yet ended.
int saves_in_progress();

}  // namespace mv
