#include "capture/audio_capture.h"

namespace mv {

// Placeholder until the audio capture lands: no stems, and the thread ends at once.
std::vector<Stem> selected_stems(const Recording&) { return {}; }
std::vector<std::string> audio_ffmpeg_args(const Recording&, const std::string&, double) { return {}; }
void capture_audio_thread(AudioCaptureJob job) { job.pipe->close_stdin(); }

}  // namespace mv
