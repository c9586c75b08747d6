// What the machine has, as the performance profile and the hardware report see
// it: memory from the kernel's meminfo, processors from cpuinfo, and whether a
// CUDA device can be opened (the device choice's driver probe, with
// nvidia-smi telling a broken driver from a machine without an NVIDIA GPU);
// and readers of what a process uses of it (the performance audit's sampler).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::platform {

struct MemoryInfo {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};

struct ProcessorInfo {
    std::string model;  // the brand text of the first processor; "" when none is listed
    unsigned logical_cores = 0;
    unsigned physical_cores = 0;  // distinct (package, core) pairs; logical_cores when not told
};

// Readers of /proc/meminfo and /proc/cpuinfo text; fields they lack read as 0 or "".
MemoryInfo parse_meminfo(std::string_view text);
ProcessorInfo parse_cpuinfo(std::string_view text);

MemoryInfo read_memory_info();
// Falls back to the processor count the C++ library reports when cpuinfo lists none.
ProcessorInfo read_processor_info();

// Opens CUDA device 0, or the error that stops it: the driver probe's error, an
// error with "no device" when the driver sees none, and, when the driver
// cannot be loaded although nvidia-smi lists a GPU, a "driver" error.
Status open_cuda_device();

// True when nvidia-smi (run with arguments and a short time limit) lists a GPU;
// a missing, failing or hanging tool gives false.
bool nvidia_smi_lists_gpu();

// A process's (or a thread's) processor time in clock ticks from
// /proc/<pid>/stat: user plus system. None when unreadable.
std::optional<std::uint64_t> parse_process_cpu_ticks(std::string_view pid_stat);
// VmRSS of /proc/<pid>/status in bytes; 0 when it is not listed.
std::uint64_t parse_resident_bytes(std::string_view pid_status);

std::uint32_t own_process_id();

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
