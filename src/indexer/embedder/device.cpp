// Device choice with its fallback reasons and log lines.
#include "indexer/embedder/device.h"

#include <utf8proc.h>

#include "lib/log.h"
#include "ml/cuda_probe.h"

namespace app_lib::indexer::embedder {
namespace {

constexpr std::string_view kLogTarget = "app_lib::indexer::embedder";

// Full Unicode lower-casing; invalid bytes are kept as they are.
std::string to_lower(std::string_view text) {
    std::string lower;
    lower.reserve(text.size());
    auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t pos = 0, size = static_cast<utf8proc_ssize_t>(text.size());
    while (pos < size) {
        utf8proc_int32_t code_point = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + pos, size - pos, &code_point);
        if (length <= 0) {
            lower.push_back(text[pos++]);
            continue;
        }
        pos += length;
        // The one unconditional lower-case mapping to two characters, which
        // utf8proc's single-character mapping reduces to a plain "i".
        if (code_point == 0x130) {
            lower += "i\u0307";
            continue;
        }
        utf8proc_uint8_t encoded[4];
        utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(code_point), encoded);
        lower.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
    }
    return lower;
}

std::string fallback_reason_for(const std::string& error) {
    std::string lower = to_lower(error);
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
    return select_device(force_cpu, ml::probe_cuda_device_count);
}

DeviceChoice select_device(bool force_cpu, const CudaProbe& probe) {
    if (force_cpu) return {Device::cpu(), std::nullopt};
    std::string error = cuda_open_error(probe).message();
    log::warn(kLogTarget, "CUDA device creation failed, falling back to CPU: " + error);
    return {Device::cpu(), fallback_reason_for(error)};
}

}  // namespace app_lib::indexer::embedder
