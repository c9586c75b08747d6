/*
 * Takes one reading per pause, labels it with the current phase and appends it to the shared list,
 * until the stop marker or the stop flag ends the loop.
 */
#include "perf_audit/sampler.h"

#include <algorithm>

namespace app_lib::perf_audit {

void run_resource_sampler(const SamplerInputs& inputs, ResourceProbe& probe, Clock& clock,
                          const runtime::CancelFlag& stop) {
    while (clock.sleep_for(kSamplePause, stop)) {
        const ResourceReading reading = probe.read();
        // Read after the probe, so a phase change during a slow reading labels the sample with the
        // later phase.
        std::string phase = inputs.phase.name();
        if (phase == kStopMarker) return;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - inputs.start);
        inputs.samples.append(
            {.t_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)),
             .phase = std::move(phase),
             .rss_mb = reading.rss_mb,
             .vram_mb = reading.gpu.process_mb,
             .vram_total_mb = reading.gpu.total_mb,
             .cpu_pct = reading.cpu_pct});
    }
}

}  // namespace app_lib::perf_audit
