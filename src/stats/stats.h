#pragma once
// The figures of get_stats: the program's memory and processor use and the clips folder's disk.
#include <chrono>
#include <cstdint>
#include <optional>

#include "state/state.h"

namespace mv {

class App;

struct Stats {
    double ram_mb = 0;
    double cpu_percent = 0;
    double disk_free_gb = 0;
    double disk_total_gb = 0;
};

// The processor share since `previous` (0 without one or when no time passed), at most 100.
double cpu_percent_between(const std::optional<CpuSample>& previous, const CpuSample& now, unsigned processors);

// Measures and replaces the shared sample.
Stats measure_stats(App& app);

}  // namespace mv
