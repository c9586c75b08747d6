// Profile names, the hardware probe's report and its recommendation.
#include <gtest/gtest.h>

#include "app/performance_profile.h"

namespace app_lib::app {
namespace {

// Each table row hands detect_gpu a callback that returns made-up MachineFacts, so limits and
// texts are checked whatever hardware runs the tests. The HardwareInfo that comes back is checked
// field by field and once more as the JSON text that to_json produces. The last test passes no
// callback, so it can assert only what holds on whichever machine it runs on.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(PerformanceProfile, ParsesNamesInAnyCaseButUntrimmed) {
    const struct {
        std::string_view text;
        std::optional<PerformanceProfile> profile;
    } cases[] = {
        {"lite", PerformanceProfile::lite},
        {"MAX", PerformanceProfile::max},
        {"Balanced", PerformanceProfile::balanced},
        {" max", std::nullopt},
        {"", std::nullopt},
        {"maximum", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_performance_profile(c.text), c.profile) << c.text;
    // The enumerators are ordered by strength, so reordering them fails here even when every name
    // still parses.
    EXPECT_LT(PerformanceProfile::lite, PerformanceProfile::balanced);
    EXPECT_LT(PerformanceProfile::balanced, PerformanceProfile::max);
}

TEST(HardwareProbe, RecommendsAProfileForEachProbedMachine) {
    // Rows sit on both sides of each limit. Without a GPU, 8 GiB and 4 cores give balanced, but
    // one byte less gives lite even with 64 cores. With a GPU and 2 cores, 16 GiB gives max and
    // one byte less gives balanced.
    const struct {
        std::uint64_t memory;
        std::uint64_t cores;
        bool gpu;
        PerformanceProfile profile;
    } cases[] = {
        {16 * kGiB, 2, false, PerformanceProfile::lite},
        {16 * kGiB, 4, false, PerformanceProfile::balanced},
        {8 * kGiB, 4, false, PerformanceProfile::balanced},
        {8 * kGiB - 1, 64, false, PerformanceProfile::lite},
        {16 * kGiB - 1, 2, true, PerformanceProfile::balanced},
        {16 * kGiB, 2, true, PerformanceProfile::max},
    };
    for (const auto& c : cases) {
        const HardwareInfo info = detect_gpu([&] {
            return MachineFacts{.total_memory_bytes = c.memory,
                                .available_memory_bytes = c.memory / 2,
                                .cpu_model = "Test CPU",
                                .logical_cores = c.cores,
                                .gpu = c.gpu ? Status() : Status(fail("no device"))};
        });
        EXPECT_EQ(info.recommended_profile, c.profile)
            << c.memory << " " << c.cores << " " << c.gpu;
        EXPECT_EQ(info.gpu_available, c.gpu);
    }
}

TEST(HardwareProbe, ReportsMemoryInMibAndDescribesTheGpu) {
    const struct {
        Status gpu;
        std::string_view description;
    } cases[] = {
        {{}, "CUDA GPU detected"},
        {fail("CUDA driver library Not Found (driver missing)"), "No NVIDIA GPU detected"},
        {fail("cuInit: no device (CUDA_ERROR_NO_DEVICE)"), "No NVIDIA GPU detected"},
        {fail("cuInit failed: Driver version is insufficient"), "GPU driver issue"},
        {fail("out of memory"), "GPU unavailable"},
    };
    for (const auto& c : cases) {
        const HardwareInfo info = detect_gpu([&] {
            // One byte short of 3073 MiB, so the expected 3072 shows that the conversion rounds
            // down.
            return MachineFacts{.total_memory_bytes = 3 * kGiB + 1048575,
                                .available_memory_bytes = 1048576,
                                .cpu_model = "",
                                .logical_cores = 6,
                                .gpu = c.gpu};
        });
        EXPECT_EQ(info.gpu_description, c.description);
        const json::OrderedJson wire = to_json(info);
        // Comparing the whole text pins the key order too. The GPU flag and profile are taken from
        // info, so for them only agreement with the report is checked.
        EXPECT_EQ(
            json::dump(wire),
            fmt::format("{{\"total_ram_mb\":3072,\"available_ram_mb\":1,\"cpu_model\":"
                        "\"Unknown CPU\",\"cpu_cores\":6,\"gpu_available\":{},"
                        "\"gpu_description\":\"{}\",\"recommended_profile\":\"{}\"}}",
                        info.gpu_available, c.description, profile_name(info.recommended_profile)));
    }
}

TEST(HardwareProbe, ThisMachineAnswers) {
    const HardwareInfo info = detect_gpu();
    EXPECT_GT(info.total_ram_mb, 0u);
    EXPECT_GT(info.cpu_cores, 0u);
    EXPECT_FALSE(info.cpu_model.empty());
}

}  // namespace
}  // namespace app_lib::app
