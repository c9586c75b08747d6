// Device choice with its fallback reasons and log lines.
#include "ml/device.h"

#include "lib/log.h"
#include "lib/utf8.h"
#include "platform/cuda_probe.h"

namespace app_lib::ml {
namespace {

constexpr std::string_view kLogTarget = "app_lib::ml";

std::string fallback_reason_for(const std::string& error) {
    std::string lower = utf8::to_lower(error);
    auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    if (has("no device") || has("not found")) return "No NVIDIA GPU detected";
    if (has("driver") || has("version")) return "GPU driver issue: " + error;
    return "GPU unavailable: " + error;
}

// Opening CUDA device 0: the driver must see a device, and even then no model can
// run on it, since this build carries no GPU compute back-end.
Error cuda_open_error(const CudaProbe& probe) {
    Result<int> count = probe();
    if (!count) return count.error();
    if (*count <= 0) return Error("no device: the CUDA driver reports no CUDA-capable device");
    return Error(
        fmt::format("{} CUDA device(s) present, but this build runs models on the CPU (no GPU "
                    "compute back-end)",
                    *count));
}

}  // namespace

DeviceChoice select_device(bool force_cpu) {
    return select_device(force_cpu, platform::probe_cuda_device_count);
}

DeviceChoice select_device(bool force_cpu, const CudaProbe& probe) {
    if (force_cpu) return {Device::cpu(), std::nullopt};
    std::string error = cuda_open_error(probe).message();
    log::warn(kLogTarget, "CUDA device creation failed, falling back to CPU: " + error);
    return {Device::cpu(), fallback_reason_for(error)};
}

}  // namespace app_lib::ml
