// The machine's size as the performance profile sees it: total memory, logical
// processors and whether a CUDA device can be opened.
#pragma once

#include <cstdint>
#include <string_view>

namespace app_lib::platform {

struct MachineSize {
    std::uint64_t total_memory_bytes = 0;
    unsigned logical_processors = 0;
    bool gpu_available = false;
};

MachineSize probe_machine_size();

// With a GPU: "max" from 16 GiB, else "balanced"; without one: "balanced" from
// 8 GiB and 4 logical processors, else "lite".
std::string_view recommended_profile(const MachineSize& machine);

}  // namespace app_lib::platform
