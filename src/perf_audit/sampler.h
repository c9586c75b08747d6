// The resource sampler: beside the scenario, about twice a second, reads the
// probe and the current phase and appends a sample stamped with the time since
// the audit's start, until the phase reads as the stop marker.
#pragma once

#include <chrono>

#include "lib/clock.h"
#include "lib/runtime.h"
#include "perf_audit/records.h"
#include "perf_audit/resource_probe.h"

namespace app_lib::perf_audit {

inline constexpr std::chrono::milliseconds kSamplePause{500};

struct SamplerInputs {
    std::chrono::steady_clock::time_point start;  // of `clock`
    const CurrentPhase& phase;
    SampleList& samples;
};

// Returns once it reads the stop marker (that cycle's readings are dropped)
// or once `stop` is set (the program is ending).
void run_resource_sampler(const SamplerInputs& inputs, ResourceProbe& probe, Clock& clock,
                          const runtime::CancelFlag& stop);

}  // namespace app_lib::perf_audit
