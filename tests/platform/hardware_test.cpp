// The performance profile recommended for a machine.
#include <gtest/gtest.h>

#include "platform/hardware.h"

namespace app_lib::platform {
namespace {

TEST(RecommendedProfile, FollowsMemoryProcessorsAndGpu) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    const struct {
        MachineSize machine;
        std::string_view profile;
    } cases[] = {
        {{16 * kGiB, 2, true}, "max"},       {{16 * kGiB - 1, 16, true}, "balanced"},
        {{8 * kGiB, 4, false}, "balanced"},  {{8 * kGiB, 3, false}, "lite"},
        {{8 * kGiB - 1, 16, false}, "lite"}, {{64 * kGiB, 32, false}, "balanced"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recommended_profile(c.machine), c.profile)
            << c.machine.total_memory_bytes << " " << c.machine.logical_processors;
    }
    EXPECT_GT(probe_machine_size().logical_processors, 0u);
}

}  // namespace
}  // namespace app_lib::platform
