// Provides: nothing; Linux has no GPU scheduling classes for a process.
// Leaves out: everything; the call returns at once.
#include "platform/gpu_priority.h"

namespace mv::platform {

void raise_gpu_priority_in_background(std::uint32_t) {}

}  // namespace mv::platform
