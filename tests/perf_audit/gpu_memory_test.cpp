// GPU memory from nvidia-smi's output, and from a fake nvidia-smi first on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "perf_audit/gpu_memory.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::perf_audit {
namespace {

TEST(GpuMemory, ReadsTheProcessLineAndTheFirstGpu) {
    const struct {
        std::string_view output;
        std::uint64_t process_mb;
    } apps[] = {
        {"4242, 300\n", 300},
        {"77, 100\n4242, 300\n", 300},
        {" 4242 ,\t300 \r\n", 300},         // blanks and a carriage return
        {"+4242, +300\n", 300},             // one plus sign is allowed
        {"4242, 300\n4242, 500\n", 500},    // listed on two GPUs: the later line
        {"4242, 500\n4242, [N/A]\n", 500},  // an unreadable figure changes nothing
        {"4242, [N/A]\n", 0},
        {"++4242, 300\n4242, -3\n4242\n", 0},  // not numbers, or too few fields
        {"4242, 300 MiB\n", 0},
        {"4294971538, 300\n", 0},  // beyond 32 bits
        {"No devices were found\n", 0},
        {"", 0},
    };
    for (const auto& c : apps) {
        EXPECT_EQ(parse_compute_apps_memory(c.output, 4242), c.process_mb) << c.output;
    }

    const struct {
        std::string_view output;
        std::uint64_t total_mb;
    } gpus[] = {
        {"1850\n", 1850}, {" 1850 \r\n2048\n", 1850}, {"+7\n", 7}, {"", 0}, {"\n1850\n", 0},
        {"[N/A]\n", 0},
    };
    for (const auto& c : gpus) EXPECT_EQ(parse_gpu_memory_used(c.output), c.total_mb) << c.output;
}

class FakeNvidiaSmi : public testing::Test {
  protected:
    // A script named nvidia-smi, first on PATH.
    void install(const std::string& body) {
        const auto tool = folder_.path() / "nvidia-smi";
        std::ofstream(tool) << "#!/bin/sh\n" << body;
        ::chmod(tool.c_str(), 0755);
    }

    test::TempDir folder_;
    test::ScopedEnv path_{"PATH", folder_.path().string() + ":" + std::getenv("PATH")};
};

TEST_F(FakeNvidiaSmi, AnswersEachQueryWhateverItsExitStatus) {
    // Anything but the exact two arguments of a query gets no figure.
    install(R"(test "$#" = 2 && test "$2" = "--format=csv,noheader,nounits" || exit 2
case "$1" in
  --query-compute-apps=pid,used_memory) printf '1, 64\n4242, 300\n' ;;
  --query-gpu=memory.used) printf '1850\n2048\n' ;;
esac
echo "a warning on standard error" >&2
exit 3
)");
    using Pids = std::vector<std::uint32_t>;
    EXPECT_EQ(query_gpu_memory(Pids{4242}),
              (GpuMemory{.process_mb = 300, .total_mb = 1850, .tool_found = true}));
    EXPECT_EQ(query_gpu_memory(Pids{7}),
              (GpuMemory{.process_mb = 0, .total_mb = 1850, .tool_found = true}));
    // The program's processes together.
    EXPECT_EQ(query_gpu_memory(Pids{4242, 1, 7}),
              (GpuMemory{.process_mb = 364, .total_mb = 1850, .tool_found = true}));
}

TEST_F(FakeNvidiaSmi, AHangingOrMissingToolGivesZeros) {
    const std::vector<std::uint32_t> pids{4242};
    install("echo 4242, 300\nexec sleep 30\n");
    EXPECT_EQ(query_gpu_memory(pids),
              (GpuMemory{.process_mb = 0, .total_mb = 0, .tool_found = true}));

    // Only a tool that is not there tells the report that nothing was measured.
    test::ScopedEnv no_tool("PATH", (folder_.path() / "empty").string());
    EXPECT_EQ(query_gpu_memory(pids), GpuMemory{});
}

}  // namespace
}  // namespace app_lib::perf_audit
