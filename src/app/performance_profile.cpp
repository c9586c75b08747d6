/*
 * Turns one reading of the machine's memory, processors and CUDA device into a hardware report
 * with a recommended profile, and settles which profile is in force. `detect_gpu` calls its probe
 * once and derives the whole report from those facts, so its fields agree with each other.
 * `effective_profile` asks the database first and the recommendation callback second. Formatting
 * and parsing share one name table, indexed by the enum's value.
 */
#include "app/performance_profile.h"

#include <array>

#include "lib/utf8.h"
#include "platform/hardware.h"

namespace app_lib::app {

namespace {

// The order must follow the values of `PerformanceProfile`, because the index is cast to the enum
// and back: "max" at index 2 is `max` = 2.
constexpr std::array<std::string_view, 3> kProfileNames{"lite", "balanced", "max"};
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

}  // namespace

std::string_view profile_name(PerformanceProfile profile) {
    // `at` throws `std::out_of_range` for a value outside the table instead of reading past it.
    return kProfileNames.at(static_cast<std::size_t>(profile));
}

std::optional<PerformanceProfile> parse_performance_profile(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        // Bytes outside A to Z stay as they are, so multi-byte UTF-8 text is not altered; 'M' (77)
        // becomes 77 - 65 + 97 = 109, 'm'.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::size_t i = 0; i < kProfileNames.size(); ++i) {
        if (folded == kProfileNames[i]) return static_cast<PerformanceProfile>(i);
    }
    return std::nullopt;
}

json::OrderedJson to_json(const HardwareInfo& info) {
    json::OrderedJson out = json::OrderedJson::object();
    out["total_ram_mb"] = info.total_ram_mb;
    out["available_ram_mb"] = info.available_ram_mb;
    out["cpu_model"] = info.cpu_model;
    out["cpu_cores"] = info.cpu_cores;
    out["gpu_available"] = info.gpu_available;
    out["gpu_description"] = info.gpu_description;
    out["recommended_profile"] = profile_name(info.recommended_profile);
    return out;
}

MachineFacts probe_this_machine() {
    const platform::MemoryInfo memory = platform::read_memory_info();
    platform::ProcessorInfo processors = platform::read_processor_info();
    return MachineFacts{
        .total_memory_bytes = memory.total_bytes,
        .available_memory_bytes = memory.available_bytes,
        .cpu_model = std::move(processors.model),
        .logical_cores = processors.logical_cores,
        .gpu = platform::open_cuda_device(),
    };
}

std::string_view gpu_description_for(std::string_view error) {
    const std::string lower = utf8::to_lower(error);
    auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    // The order decides when several words occur: "driver not found" is answered here and does not
    // reach the driver test.
    if (has("no device") || has("not found")) return "No NVIDIA GPU detected";
    if (has("driver")) return "GPU driver issue";
    return "GPU unavailable";
}

PerformanceProfile recommend_profile(std::uint64_t total_memory_bytes, std::uint64_t logical_cores,
                                     bool gpu_available) {
    const platform::MachineSize machine{total_memory_bytes, static_cast<unsigned>(logical_cores),
                                        gpu_available};
    // A name that is not in the table falls back to the lowest profile.
    return parse_performance_profile(platform::recommended_profile(machine))
        .value_or(PerformanceProfile::lite);
}

HardwareInfo detect_gpu(const MachineProbe& probe) {
    MachineFacts facts = probe();
    const bool gpu = facts.gpu.has_value();
    // The division rounds down: one byte less than 8 GiB gives 8191. The error text is read only
    // when the GPU status holds no success.
    return HardwareInfo{
        .total_ram_mb = facts.total_memory_bytes / kMiB,
        .available_ram_mb = facts.available_memory_bytes / kMiB,
        .cpu_model = facts.cpu_model.empty() ? "Unknown CPU" : std::move(facts.cpu_model),
        .cpu_cores = facts.logical_cores,
        .gpu_available = gpu,
        .gpu_description = std::string(gpu ? "CUDA GPU detected"
                                           : gpu_description_for(facts.gpu.error().message())),
        .recommended_profile =
            recommend_profile(facts.total_memory_bytes, facts.logical_cores, gpu),
    };
}

PerformanceProfile recommend_for_this_machine() {
    return detect_gpu().recommended_profile;
}

PerformanceProfile effective_profile(db::Database& db, const ProfileRecommendation& recommend) {
    // `stored` rules out a read error and `*stored` a missing row; a text that does not parse,
    // such as "turbo", falls through to the recommendation as well.
    if (auto stored = db.get_setting("performance_profile"); stored && *stored) {
        if (auto profile = parse_performance_profile(**stored)) return *profile;
    }
    return recommend();
}

}  // namespace app_lib::app
