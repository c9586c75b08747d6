// What the sampler measures of the program's own process: resident memory,
// processor use since the previous reading, and GPU memory. The probe keeps
// the previous processor times; tests give the sampler a fake.
#pragma once

#include <cstdint>
#include <optional>

#include "perf_audit/gpu_memory.h"
#include "platform/hardware.h"

namespace app_lib::perf_audit {

struct ResourceReading {
    std::uint64_t rss_mb = 0;
    float cpu_pct = 0;
    GpuMemory gpu;
};

class ResourceProbe {
  public:
    virtual ~ResourceProbe() = default;
    virtual ResourceReading read() = 0;
};

// Processor use between two readings, in percent of one logical processor:
// the process's growth over the machine's, times 100 and the processor count.
// 0 when the machine's time did not grow.
float cpu_percent(const platform::ProcessUsage& before, const platform::ProcessUsage& after,
                  unsigned logical_processors);

// The process `pid` through procfs and nvidia-smi. Takes its first processor
// reading when made, so the first read() covers the time since then.
class ProcessResourceProbe final : public ResourceProbe {
  public:
    explicit ProcessResourceProbe(std::uint32_t pid);
    ResourceReading read() override;

  private:
    std::uint32_t pid_;
    unsigned logical_processors_;
    std::optional<platform::ProcessUsage> previous_;
};

}  // namespace app_lib::perf_audit
