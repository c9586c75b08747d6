// The compute device of a model load: every model loader calls select_device
// before it reads any weights. This build has no GPU compute back-end, so the
// answer is always the CPU; when a GPU would have been usable the fallback
// reason says why the CPU is used instead.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::ml {

struct Device {
    enum class Kind { cpu, cuda };

    Kind kind = Kind::cpu;
    int ordinal = 0;  // the CUDA device index; 0 for the CPU

    static Device cpu() { return {}; }
    bool is_cuda() const { return kind == Kind::cuda; }
    // The device word of console lines and of `device_type`: "cuda" or "cpu".
    std::string_view type_name() const { return is_cuda() ? "cuda" : "cpu"; }

    friend bool operator==(const Device&, const Device&) = default;
};

struct DeviceChoice {
    Device device;
    // Why the GPU is not used although GPU use is allowed; absent when GPU use is off.
    std::optional<std::string> fallback_reason;
};

// Counts the CUDA devices of the machine; platform::probe_cuda_device_count in the
// program, a fake in tests.
using CudaProbe = std::function<Result<int>()>;

// Never fails: with force_cpu the CPU and no reason, nothing logged; otherwise the
// GPU is probed and every failure becomes the CPU plus a reason, logged as a warning.
DeviceChoice select_device(bool force_cpu);
DeviceChoice select_device(bool force_cpu, const CudaProbe& probe);

}  // namespace app_lib::ml
