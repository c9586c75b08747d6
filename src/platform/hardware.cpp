#include "platform/hardware.h"

#include <thread>

#include <unistd.h>

#include "ml/cuda_probe.h"

namespace app_lib::platform {

MachineSize probe_machine_size() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    const auto devices = ml::probe_cuda_device_count();
    return MachineSize{
        .total_memory_bytes = pages > 0 && page_size > 0 ? std::uint64_t(pages) * page_size : 0,
        .logical_processors = std::thread::hardware_concurrency(),
        .gpu_available = devices && *devices > 0,
    };
}

std::string_view recommended_profile(const MachineSize& machine) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    if (machine.gpu_available) return machine.total_memory_bytes >= 16 * kGiB ? "max" : "balanced";
    if (machine.total_memory_bytes >= 8 * kGiB && machine.logical_processors >= 4) {
        return "balanced";
    }
    return "lite";
}

}  // namespace app_lib::platform
