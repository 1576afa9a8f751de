#pragma once
// The four actions reached from the hotkeys, the tray and the page, and the live microphone flag.
#include <atomic>

namespace mv {

// Whether the microphone goes into what is recorded right now; set at start from audio_mic.
inline std::atomic<bool> MIC_ENABLED{true};

}  // namespace mv
