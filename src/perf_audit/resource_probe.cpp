#include "perf_audit/resource_probe.h"

namespace app_lib::perf_audit {

float cpu_percent(const platform::ProcessUsage& before, const platform::ProcessUsage& after,
                  unsigned logical_processors) {
    if (after.machine_ticks <= before.machine_ticks) return 0;
    const std::uint64_t used =
        after.cpu_ticks > before.cpu_ticks ? after.cpu_ticks - before.cpu_ticks : 0;
    return static_cast<float>(static_cast<double>(used) /
                              static_cast<double>(after.machine_ticks - before.machine_ticks) *
                              100.0 * logical_processors);
}

ProcessResourceProbe::ProcessResourceProbe(std::uint32_t pid)
    : pid_(pid),
      logical_processors_(platform::read_processor_info().logical_cores),
      previous_(platform::read_process_usage(pid)) {}

ResourceReading ProcessResourceProbe::read() {
    ResourceReading reading;
    if (const auto usage = platform::read_process_usage(pid_)) {
        reading.rss_mb = usage->resident_bytes >> 20;
        if (previous_) reading.cpu_pct = cpu_percent(*previous_, *usage, logical_processors_);
        previous_ = usage;
    }
    reading.gpu = query_gpu_memory(pid_);
    return reading;
}

}  // namespace app_lib::perf_audit
