// GPU memory as NVIDIA's nvidia-smi reports it, in MiB: what the program's
// processes use and what the first GPU has in use altogether. The tool runs
// with an argument list, no input and a time limit, so a missing, failing or
// hanging tool gives zeros and never holds up the sampler.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace app_lib::perf_audit {

struct GpuMemory {
    std::uint64_t process_mb = 0;
    std::uint64_t total_mb = 0;
    bool tool_found = false;  // nvidia-smi could be started

    friend bool operator==(const GpuMemory&, const GpuMemory&) = default;
};

// Output of "--query-compute-apps=pid,used_memory": the memory of the last
// line listing `pid` whose memory reads as a number ("[N/A]" does not); 0 when none.
std::uint64_t parse_compute_apps_memory(std::string_view output, std::uint32_t pid);
// Output of "--query-gpu=memory.used": the number on the first line; 0 when it is none.
std::uint64_t parse_gpu_memory_used(std::string_view output);

// The processes' memory summed, each by the rule above.
GpuMemory query_gpu_memory(std::span<const std::uint32_t> pids);

}  // namespace app_lib::perf_audit
