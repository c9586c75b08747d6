// The performance profile recommended for a machine, and what a process uses of it.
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

TEST(Hardware, ReadsMeminfoAndCpuinfo) {
    const MemoryInfo memory = parse_meminfo(
        "MemTotal:       16315372 kB\nMemFree:         1000 kB\nMemAvailable:    8000000 kB\n");
    EXPECT_EQ(memory.total_bytes, 16315372ull * 1024);
    EXPECT_EQ(memory.available_bytes, 8000000ull * 1024);
    EXPECT_EQ(parse_meminfo("garbage").total_bytes, 0u);

    // Two packages of two cores, each core with two threads.
    std::string cpuinfo;
    for (int i = 0; i < 8; ++i) {
        cpuinfo +=
            fmt::format("processor\t: {}\nmodel name\t: {}\nphysical id\t: {}\ncore id\t: {}\n\n",
                        i, i == 0 ? "Test CPU @ 3.00GHz" : "Other", i / 4, (i / 2) % 2);
    }
    const ProcessorInfo processors = parse_cpuinfo(cpuinfo);
    EXPECT_EQ(processors.model, "Test CPU @ 3.00GHz");
    EXPECT_EQ(processors.logical_cores, 8u);
    EXPECT_EQ(processors.physical_cores, 4u);

    // Without core ids (some ARM kernels) every processor counts as a core.
    const ProcessorInfo plain = parse_cpuinfo("processor : 0\nprocessor : 1\n");
    EXPECT_EQ(plain.model, "");
    EXPECT_EQ(plain.physical_cores, 2u);

    EXPECT_GT(read_memory_info().total_bytes, 0u);
    EXPECT_GT(read_processor_info().logical_cores, 0u);
}

TEST(ProcessUsage, ReadsProcessorTicksAndResidentMemory) {
    // A command name with blanks and parentheses: utime 250 and stime 50 follow it.
    EXPECT_EQ(parse_process_cpu_ticks(
                  "4242 (my (odd) prog) S 1 4242 4242 0 -1 4194560 900 0 0 0 250 50 0 0 20 0 9 0"),
              300u);
    EXPECT_FALSE(parse_process_cpu_ticks("4242 (cut) S 1 4242"));
    EXPECT_FALSE(parse_process_cpu_ticks("no parenthesis here"));

    EXPECT_EQ(parse_resident_bytes("Name:\tquillstone\nVmHWM:\t  9000 kB\nVmRSS:\t  4096 kB\n"),
              4096u * 1024);
    EXPECT_EQ(parse_resident_bytes("Name:\tkthreadd\n"), 0u);
}

}  // namespace
}  // namespace app_lib::platform
