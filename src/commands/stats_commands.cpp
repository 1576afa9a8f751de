/*
 * Measures memory, CPU and disk figures once per call and answers them as one JSON object, with
 * null for any non-finite figure.
 */
#include "commands/handlers.h"
#include "stats/stats.h"

namespace mv {

CommandAnswer get_stats_command(App& app, const CommandArgs&) {
    const Stats s = measure_stats(app);
    return "{\"ram_mb\":" + json_f64(s.ram_mb) + ",\"cpu_percent\":" + json_f64(s.cpu_percent) +
           ",\"disk_free_gb\":" + json_f64(s.disk_free_gb) + ",\"disk_total_gb\":" + json_f64(s.disk_total_gb) + "}";
}

}  // namespace mv
