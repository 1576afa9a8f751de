#pragma once
// Provides: one started Core Audio capture stream made from an audio client (the initialisation,
// connection and start that every stream of the audio system shares), reading packets with their
// silence and lost-sound flags. Leaves out: finding and activating the client (audio_capture.cpp).
// Internal to src/platform/win32/ and its tests.
#include <windows.h>
#include <audioclient.h>

#include "platform/audio_capture.h"
#include "platform/win32/com.h"

namespace mv::platform::win32 {

// The sound a stream keeps for its reader, in 100-ns units: a second, as long as the stalls the capture
// survives elsewhere.
inline constexpr REFERENCE_TIME kCaptureBuffer = 10'000'000;

// Initialises the client in shared mode with `flags` for float stereo at 48 kHz, connects its capture
// service and starts it; on failure everything it holds is released.
Result<AudioStreamPtr> init_audio_client(Com<IAudioClient> client, DWORD flags);

}  // namespace mv::platform::win32
