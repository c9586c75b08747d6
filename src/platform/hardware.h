// What the machine has, as the performance profile and the hardware report see
// it: memory from the kernel's meminfo, processors from cpuinfo, and whether a
// CUDA device can be opened (the device choice's driver probe, with
// nvidia-smi telling a broken driver from a machine without an NVIDIA GPU);
// and what one process uses of it (the performance audit's sampler).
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

// Processor time in clock ticks: the machine's from the "cpu" line of
// /proc/stat (every state, idle included; guest time is inside user time) and
// a process's from /proc/<pid>/stat (user plus system). None when unreadable.
std::optional<std::uint64_t> parse_machine_cpu_ticks(std::string_view proc_stat);
std::optional<std::uint64_t> parse_process_cpu_ticks(std::string_view pid_stat);
// VmRSS of /proc/<pid>/status in bytes; 0 when it is not listed.
std::uint64_t parse_resident_bytes(std::string_view pid_status);

struct ProcessUsage {
    std::uint64_t resident_bytes = 0;
    std::uint64_t cpu_ticks = 0;      // the process's, since it started
    std::uint64_t machine_ticks = 0;  // the machine's, read at the same moment
};
// None when the process does not exist or its files cannot be read.
std::optional<ProcessUsage> read_process_usage(std::uint32_t pid);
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
