// The sampler's cycle on a fake clock and a scripted probe.
#include <gtest/gtest.h>

#include <functional>

#include "perf_audit/sampler.h"
#include "support/fake_neighbours.h"

namespace app_lib::perf_audit {
namespace {

using std::chrono::milliseconds;

// Reading n (from 1) reports n MiB and n % and runs the test's step for n.
class ScriptedProbe final : public ResourceProbe {
  public:
    std::function<void(int)> on_read;
    ResourceReading read() override {
        ++reads;
        if (on_read) on_read(reads);
        return {.rss_mb = static_cast<std::uint64_t>(reads),
                .cpu_pct = static_cast<float>(reads) + 0.5f,
                .gpu = {.process_mb = 0, .total_mb = 1000u + reads, .tool_found = true}};
    }
    ProbeFindings findings() const override { return {}; }
    int reads = 0;
};

TEST(ResourceSampler, StampsEachCycleAfterItsReadingsUntilTheStopMarker) {
    test::FakeClock clock;
    CurrentPhase phase;
    SampleList samples;
    ScriptedProbe probe;
    probe.on_read = [&](int n) {
        clock.advance(milliseconds(120));   // the cycle's own work, nvidia-smi mostly
        if (n == 2) phase.set("indexing");  // a phase entered while measuring
        if (n == 3) phase.set(kStopMarker);
    };
    run_resource_sampler({.start = clock.monotonic(), .phase = phase, .samples = samples}, probe,
                         clock, runtime::CancelFlag());

    EXPECT_EQ(samples.copy(), (std::vector<AuditSample>{{620, "boot-wait", 1, 0, 1001, 1.5f},
                                                        {1240, "indexing", 2, 0, 1002, 2.5f}}));
    EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>(3, milliseconds(500)));
}

TEST(ResourceSampler, EndsWithTheProgram) {
    test::FakeClock clock;
    CurrentPhase phase;
    SampleList samples;
    ScriptedProbe probe;
    runtime::CancelFlag stop;
    probe.on_read = [&](int n) {
        if (n == 2) stop.cancel();
    };
    run_resource_sampler({.start = clock.monotonic(), .phase = phase, .samples = samples}, probe,
                         clock, stop);
    EXPECT_EQ(samples.copy().size(), 2u);
    EXPECT_EQ(probe.reads, 2);
}

}  // namespace
}  // namespace app_lib::perf_audit
