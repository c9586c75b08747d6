/*
 * Measures a process tree by comparing each tree reading with the one before it. The constructor
 * stores a first reading with its time; each read() takes a new one, works out memory, processor
 * use and GPU memory from it, and then keeps it as the base for the next call. Both also feed the
 * findings, which only ever grow.
 */
#include "perf_audit/resource_probe.h"

#include <algorithm>
#include <map>

namespace app_lib::perf_audit {

// previous_ is filled through root_ and reader_, so those members must stay declared before it.
ProcessTreeProbe::ProcessTreeProbe(std::uint32_t root, Clock& clock, ProcessTreeReader reader,
                                   GpuQuery gpu)
    : root_(root),
      clock_(clock),
      reader_(std::move(reader)),
      gpu_(std::move(gpu)),
      previous_(reader_.read(root_)),
      previous_at_(clock_.monotonic()) {
    note_processes(previous_);
}

ResourceReading ProcessTreeProbe::read() {
    TreeReading tree = reader_.read(root_);
    const auto now = clock_.monotonic();
    const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(now - previous_at_);
    ResourceReading reading;
    reading.rss_mb = total_pss_bytes(tree) >> 20;
    // Two readings at the same clock time leave cpu_pct at 0 instead of dividing by zero.
    if (interval.count() > 0) {
        // Can exceed 100: 750 ms of run time within 500 ms gives 150.
        reading.cpu_pct = static_cast<float>(static_cast<double>(run_ns_between(previous_, tree)) /
                                             static_cast<double>(interval.count()) * 100.0);
    }
    std::vector<std::uint32_t> pids;
    for (const ProcessReading& process : tree) pids.push_back(process.pid);
    reading.gpu = gpu_(pids);
    findings_.gpu_tool_found = findings_.gpu_tool_found || reading.gpu.tool_found;
    note_processes(tree);
    previous_ = std::move(tree);
    previous_at_ = now;
    return reading;
}

void ProcessTreeProbe::note_processes(const TreeReading& tree) {
    std::map<std::string_view, unsigned> counts;
    for (const ProcessReading& process : tree) ++counts[process.name];
    for (const ProcessReading& process : tree) {
        auto seen =
            std::ranges::find(findings_.processes, process.name, &ProbeFindings::Processes::name);
        if (seen == findings_.processes.end()) {
            seen = findings_.processes.insert(seen, {.name = process.name, .most_at_once = 0});
        }
        // The peak of a single reading, not a sum: counts of 2, 3 and 1 leave 3.
        seen->most_at_once = std::max(seen->most_at_once, counts[process.name]);
    }
}

}  // namespace app_lib::perf_audit
