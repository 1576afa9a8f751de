#pragma once
// Raising the GPU scheduling priority of a capture process, so the game cannot starve its encoder.
#include <cstdint>

namespace mv::platform {

// Starts an unnamed thread that, for up to 10 attempts a second apart, asks for the realtime and
// then the high GPU scheduling class for process `pid`, logging "prioridade de GPU do ffmpeg: alta"
// on success. Failures, including a system without the call, are silent.
void raise_gpu_priority_in_background(std::uint32_t pid);

}  // namespace mv::platform
