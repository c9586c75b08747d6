// The audit's Markdown report: the run (machine, profile, what was measured,
// when each phase ran); per phase, the duration and the medians and peaks of
// memory, GPU memory and processor use; then how GPU memory and the program's
// memory change across the mode transitions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/clock.h"
#include "lib/time.h"
#include "perf_audit/records.h"
#include "perf_audit/resource_probe.h"

namespace app_lib::perf_audit {

// All zeros for a phase without samples. A median is the element at n / 2 of
// the sorted values: for an even count the upper middle, never an average.
struct PhaseStats {
    std::uint64_t duration_s = 0;  // first to last sample, truncated
    std::uint64_t rss_median = 0;
    std::uint64_t rss_peak = 0;
    std::uint64_t vram_total_median = 0;
    std::uint64_t vram_total_peak = 0;
    std::uint64_t vram_proc_median = 0;
    float cpu_median = 0;
    float cpu_peak = 0;

    friend bool operator==(const PhaseStats&, const PhaseStats&) = default;
};

PhaseStats phase_stats(std::span<const AuditSample> samples, std::string_view phase);

// When a phase ran, in milliseconds since the audit's start.
struct PhaseTime {
    std::string name;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;

    friend bool operator==(const PhaseTime&, const PhaseTime&) = default;
};

// What the report tells of the run besides its samples.
struct AuditRun {
    std::string machine;
    std::string profile;
    std::vector<PhaseTime> phases;  // as the scenario ran them
    ProbeFindings findings;
};

// The report as written at `now` (the local time and the Unix seconds).
std::string audit_report_text(std::span<const AuditSample> samples, const AuditRun& run,
                              timefmt::TimePoint now);
// Writes it in one piece at the clock's present time; a failure is dropped.
void write_audit_report(const std::filesystem::path& path, std::span<const AuditSample> samples,
                        const AuditRun& run, Clock& clock);

}  // namespace app_lib::perf_audit
