/*
 * Gathers the get_stats figures. The processor share needs two samples, so measure_stats keeps the
 * previous CpuSample in AppState and reads and replaces it under that value's lock; the first call
 * reports 0.
 */
#include "stats/stats.h"

#include <algorithm>

#include "app.h"
#include "clips/clips.h"
#include "platform/proc_stats.h"

namespace mv {

double cpu_percent_between(const std::optional<CpuSample>& previous, const CpuSample& now, unsigned processors) {
    if (!previous) return 0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.at - previous->at).count();
    // Converted to 100-ns units to match cpu_time_100ns; a clock that did not advance, or a sample
    // older than the stored one, gives 0.
    const double elapsed = ns > 0 ? static_cast<double>(ns) / 100.0 : 0.0;  // in 100-ns units
    if (elapsed <= 0) return 0;
    const std::uint64_t used =
        now.cpu_time_100ns > previous->cpu_time_100ns ? now.cpu_time_100ns - previous->cpu_time_100ns : 0;
    // Example: 20,000,000 units elapsed and 10,000,000 used on 4 processors gives 10/20/4 × 100 =
    // 12.5.
    return std::min(100.0, static_cast<double>(used) / elapsed / std::max(processors, 1u) * 100.0);
}

Stats measure_stats(App& app) {
    auto& state = app.state<AppState>();
    const std::string folder = state.settings.with([](const Settings& s) { return s.storage.clips_dir; });

    Stats stats;
    // 0x1p-20 is 1/1,048,576, turning bytes into MiB; a failed query leaves the figure at 0.
    if (auto bytes = platform::working_set_bytes()) stats.ram_mb = static_cast<double>(*bytes) * 0x1p-20;
    if (auto cpu = platform::process_cpu_time_100ns()) {
        const CpuSample now{std::chrono::steady_clock::now(), *cpu};
        const unsigned processors = platform::logical_processors();
        state.cpu_sample.with([&](std::optional<CpuSample>& sample) {
            stats.cpu_percent = cpu_percent_between(sample, now, processors);
            sample = now;
        });
    }
    if (auto space = disk_space_gb(folder)) {
        stats.disk_free_gb = space->first;
        stats.disk_total_gb = space->second;
    }
    return stats;
}

}  // namespace mv
