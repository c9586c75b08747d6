// The performance profile (`lite` < `balanced` < `max`) that bounds the
// system's resource use, and the hardware probe that recommends one for this
// machine (the first launch stores it; readers fall back to it while no valid
// profile is stored).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "lib/error.h"
#include "lib/json.h"

namespace app_lib::app {

enum class PerformanceProfile : std::uint8_t { lite = 0, balanced = 1, max = 2 };

std::string_view profile_name(PerformanceProfile profile);  // "lite", "balanced", "max"
// Folds ASCII case, no trimming: "MAX" is `max`, " max" and "" are none.
std::optional<PerformanceProfile> parse_performance_profile(std::string_view text);

// The probe's report, as `get_hardware_info` answers it.
struct HardwareInfo {
    std::uint64_t total_ram_mb = 0;
    std::uint64_t available_ram_mb = 0;
    std::string cpu_model;
    std::uint64_t cpu_cores = 0;  // logical processors
    bool gpu_available = false;
    std::string gpu_description;
    PerformanceProfile recommended_profile = PerformanceProfile::lite;
};

json::OrderedJson to_json(const HardwareInfo& info);

// What the probe reads of the machine; the real one asks the platform layer.
struct MachineFacts {
    std::uint64_t total_memory_bytes = 0;
    std::uint64_t available_memory_bytes = 0;
    std::string cpu_model;  // "" when no processor is listed
    std::uint64_t logical_cores = 0;
    Status gpu;  // opening CUDA device 0
};
using MachineProbe = std::function<MachineFacts()>;
MachineFacts probe_this_machine();

// "No NVIDIA GPU detected", "GPU driver issue" or "GPU unavailable" by the
// words of the error that kept the GPU closed, in any letter case.
std::string_view gpu_description_for(std::string_view error);
PerformanceProfile recommend_profile(std::uint64_t total_memory_bytes, std::uint64_t logical_cores,
                                     bool gpu_available);

// Never fails; nothing is cached.
HardwareInfo detect_gpu(const MachineProbe& probe = probe_this_machine);

// The profile `detect_gpu` recommends for this machine, probed afresh.
using ProfileRecommendation = std::function<PerformanceProfile()>;
PerformanceProfile recommend_for_this_machine();

// The stored `performance_profile` when it parses, else `recommend()` (asked
// only then). A read error counts as no stored profile.
PerformanceProfile effective_profile(
    db::Database& db, const ProfileRecommendation& recommend = recommend_for_this_machine);

}  // namespace app_lib::app
