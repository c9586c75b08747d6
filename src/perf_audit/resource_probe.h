// What the sampler measures of the program: the memory of its whole process
// tree, its processor use since the previous reading, and GPU memory. The
// probe keeps the previous reading; tests give the sampler a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "lib/clock.h"
#include "perf_audit/gpu_memory.h"
#include "perf_audit/process_tree.h"

namespace app_lib::perf_audit {

struct ResourceReading {
    std::uint64_t rss_mb = 0;  // the tree's proportional set size
    float cpu_pct = 0;
    GpuMemory gpu;
};

// What the probe saw over the whole run, for the report.
struct ProbeFindings {
    bool gpu_tool_found = false;  // nvidia-smi could be started at least once
    struct Processes {
        std::string name;
        unsigned most_at_once = 0;

        friend bool operator==(const Processes&, const Processes&) = default;
    };
    std::vector<Processes> processes;  // in the order first seen

    friend bool operator==(const ProbeFindings&, const ProbeFindings&) = default;
};

class ResourceProbe {
  public:
    virtual ~ResourceProbe() = default;
    virtual ResourceReading read() = 0;
    virtual ProbeFindings findings() const = 0;
};

using GpuQuery = std::function<GpuMemory(std::span<const std::uint32_t> pids)>;

// The tree of `root` through procfs, and the GPU through `gpu`. Processor use
// is the tree's run time over the time between two readings on `clock`, in
// percent of one logical processor. Takes its first reading when made, so the
// first read() covers the time since then.
class ProcessTreeProbe final : public ResourceProbe {
  public:
    ProcessTreeProbe(std::uint32_t root, Clock& clock,
                     ProcessTreeReader reader = ProcessTreeReader(),
                     GpuQuery gpu = query_gpu_memory);
    ResourceReading read() override;
    ProbeFindings findings() const override { return findings_; }

  private:
    void note_processes(const TreeReading& tree);

    std::uint32_t root_;
    Clock& clock_;
    ProcessTreeReader reader_;
    GpuQuery gpu_;
    TreeReading previous_;
    std::chrono::steady_clock::time_point previous_at_;
    ProbeFindings findings_;
};

}  // namespace app_lib::perf_audit
