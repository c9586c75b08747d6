/*
 * Builds the audit's Markdown report from the recorded samples and the facts about the run. The
 * text grows in one string from top to bottom: heading, run section, a table with one row per
 * phase, two tables of mode changes, and notes. Each phase's samples are reduced to medians and
 * peaks once, while its row is written, and those same figures feed the tables of mode changes, so
 * the phase loop must run before them. Writing to disk is a separate last step.
 */
#include "perf_audit/report.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "platform/file_io.h"

namespace app_lib::perf_audit {

namespace {

constexpr std::string_view kTableIntro =
    "**RSS** is the memory of the Quillstone process and of every process it started (the "
    "WebKit processes that render its pages), summed as proportional set sizes (`Pss` of "
    "`/proc/<pid>/smaps_rollup`) so that the pages they share count once; **CPU** is their "
    "threads' run time (`/proc/<pid>/task/<tid>/schedstat`, in nanoseconds) over each sampling "
    "interval, 100 % being one logical processor. **VRAM total** via `nvidia-smi "
    "--query-gpu=memory.used` — the GPU-wide number including everything else on the card; on "
    "this dev box it's a good proxy because Quillstone is the only heavy GPU workload during the "
    "audit. The per-process column reads `nvidia-smi --query-compute-apps` and will usually be 0 "
    "on GeForce cards (Nvidia restricts per-process VRAM telemetry to Quadro/Tesla).";

// Has no full stop because it is used in two places, the run section and the notes, and both
// formats add one.
constexpr std::string_view kNoGpuTool =
    "`nvidia-smi` was not found on this machine, so every VRAM figure in this report is 0: GPU "
    "memory was not measured";

// Five columns, which the row format in append_transitions must match in number and order.
constexpr std::string_view kTransitionHead =
    "| Transition | Before (peak MB) | After (med MB) | Δ MB | Δ % |\n"
    "|---|---:|---:|---:|---:|\n";

constexpr std::string_view kNotes =
    "- VRAM-total is the WHOLE GPU; subtract baseline (the value at boot, before Quillstone "
    "loaded anything) to isolate Quillstone's footprint.\n"
    "- VRAM-proc is per-process; **`[N/A]` from nvidia-smi on consumer GeForce → reported as "
    "0**. Quadro/Tesla cards would populate this column.\n"
    "- Models run on Quillstone's own tensor library (`app_lib::ml`), which keeps its work "
    "buffers inside the process for reuse once allocated, as a CUDA memory pool keeps freed "
    "tensor memory. Process exit is the only way to drive VRAM to ~0 (see `app-mode.md` "
    "'Restart for full VRAM release').\n"
    "- `transition-*` phases capture the cascade in progress; clean numbers are in the "
    "`*-idle` rows on either side.\n";

struct Transition {
    std::string_view label;
    std::string_view before_phase;  // its peak
    std::string_view after_phase;   // its median
};

// Each phase named here must also be in kPhaseNames, or the lookup with at() throws. The third row
// spans the first two, from the start of one to the end of the other.
constexpr Transition kTransitions[] = {
    {"Active → Performance", "active-idle-after-chat", "performance-idle"},
    {"Performance → Gaming", "performance-idle", "gaming-idle"},
    {"Active → Gaming (full)", "active-idle-after-chat", "gaming-idle"},
};

template <typename Value>
struct MedianAndPeak {
    Value median{};
    Value peak{};
};

// The selection must not be empty, as back() has no value then; phase_stats checks this first.
// Sorting works on a copy of the values, so the selection keeps its sample order. With an even
// count the upper middle value is the median: 10, 20, 30, 40 gives 30, with a peak of 40.
template <typename Value, typename Field>
MedianAndPeak<Value> median_and_peak(const std::vector<const AuditSample*>& selected, Field field) {
    std::vector<Value> values;
    values.reserve(selected.size());
    for (const AuditSample* sample : selected) values.push_back(sample->*field);
    std::ranges::sort(values);
    return {values[values.size() / 2], values.back()};
}

using StatsByPhase = std::map<std::string_view, PhaseStats>;

// The member pointers choose the figure, so one function writes both the VRAM and the RSS table.
// The median pointer is read from the phase after the change, the peak pointer from the phase
// before it.
void append_transitions(std::string& text, const StatsByPhase& stats,
                        std::uint64_t PhaseStats::*peak, std::uint64_t PhaseStats::*median) {
    text += kTransitionHead;
    for (const Transition& transition : kTransitions) {
        const std::uint64_t before = stats.at(transition.before_phase).*peak;
        const std::uint64_t after = stats.at(transition.after_phase).*median;
        // The unsigned difference may wrap, and the cast brings back the sign: 6000 before and
        // 4000 after give -2000, printed with -33.3 %.
        const auto delta = static_cast<std::int64_t>(after - before);
        // A start of 0 has no meaningful percentage and would divide by zero, so it prints as +0.0
        // % even when the MB column shows growth.
        const double percent =
            before == 0 ? 0.0 : static_cast<double>(delta) / static_cast<double>(before) * 100.0;
        fmt::format_to(std::back_inserter(text), "| {} | {} | {} | {:+} | {:+.1f} % |\n",
                       transition.label, before, after, delta, percent);
    }
}

double seconds(std::uint64_t ms) {
    return static_cast<double>(ms) / 1000.0;
}

// "quillstone, WebKitNetworkProcess, 3 × WebKitWebProcess"
std::string measured_processes(const ProbeFindings& findings) {
    if (findings.processes.empty()) return "none could be read";
    std::string text;
    for (const ProbeFindings::Processes& kind : findings.processes) {
        if (!text.empty()) text += ", ";
        // The count is the most seen at one moment, and a single process is listed by its name
        // alone.
        if (kind.most_at_once > 1)
            fmt::format_to(std::back_inserter(text), "{} × ", kind.most_at_once);
        text += kind.name;
    }
    return text;
}

void append_run(std::string& text, const AuditRun& run) {
    fmt::format_to(std::back_inserter(text),
                   "## Run\n\n- Machine: {}\n- Performance profile: {}\n- Processes measured: {}\n",
                   run.machine.empty() ? "unknown" : run.machine,
                   run.profile.empty() ? "unknown" : run.profile, measured_processes(run.findings));
    if (!run.findings.gpu_tool_found)
        fmt::format_to(std::back_inserter(text), "- GPU: {}.\n", kNoGpuTool);
    // Without phase times the section ends here, so no table head is left without rows.
    if (run.phases.empty()) return;
    text += "\n| Phase | start (s) | length (s) |\n|---|---:|---:|\n";
    for (const PhaseTime& phase : run.phases) {
        // Times are unsigned milliseconds, so a phase must not end before it starts. From 7300 to
        // 37300 the row shows 7.3 and 30.0.
        fmt::format_to(std::back_inserter(text), "| {} | {:.1f} | {:.1f} |\n", phase.name,
                       seconds(phase.start_ms), seconds(phase.end_ms - phase.start_ms));
    }
}

}  // namespace

// Matches samples by phase name and keeps pointers into the caller's list, so nothing is copied
// but the values being sorted. A phase without samples returns a default record, which still gets
// its row in the report.
PhaseStats phase_stats(std::span<const AuditSample> samples, std::string_view phase) {
    std::vector<const AuditSample*> selected;
    for (const AuditSample& sample : samples) {
        if (sample.phase == phase) selected.push_back(&sample);
    }
    if (selected.empty()) return {};
    const auto rss = median_and_peak<std::uint64_t>(selected, &AuditSample::rss_mb);
    const auto vram_total = median_and_peak<std::uint64_t>(selected, &AuditSample::vram_total_mb);
    const auto vram_proc = median_and_peak<std::uint64_t>(selected, &AuditSample::vram_mb);
    const auto cpu = median_and_peak<float>(selected, &AuditSample::cpu_pct);
    // The duration runs from the first to the last sample, not over the whole phase, and drops the
    // fraction: 1000 to 30900 ms gives 29 s, and a single sample gives 0. Samples must be in time
    // order, or the unsigned difference wraps.
    return {
        .duration_s = (selected.back()->t_ms - selected.front()->t_ms) / 1000,
        .rss_median = rss.median,
        .rss_peak = rss.peak,
        .vram_total_median = vram_total.median,
        .vram_total_peak = vram_total.peak,
        .vram_proc_median = vram_proc.median,
        .cpu_median = cpu.median,
        .cpu_peak = cpu.peak,
    };
}

std::string audit_report_text(std::span<const AuditSample> samples, const AuditRun& run,
                              timefmt::TimePoint now) {
    // A clock set before 1970 would give a negative number, which is shown as 0.
    const std::int64_t unix_seconds = std::max<std::int64_t>(timefmt::to_unix_ms(now) / 1000, 0);
    std::string text = fmt::format(
        "# Quillstone — Performance Audit Report\n\nGenerated: {} (unix {})\n\nSamples: {}\n\n",
        timefmt::format_local_time(now, "%Y-%m-%d %H:%M:%S"), unix_seconds, samples.size());
    append_run(text, run);
    fmt::format_to(std::back_inserter(text), "\n## Per-phase resource use\n\n{}\n\n", kTableIntro);
    text +=
        "| Phase | dur (s) | RSS med (MB) | RSS peak (MB) | VRAM-total med (MB) | VRAM-total peak "
        "(MB) | VRAM-proc med (MB) | CPU med (%) | CPU peak (%) |\n"
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    StatsByPhase stats;
    for (std::string_view phase : kPhaseNames) {
        // Stores the figures under the phase and prints from that same entry. Every name gets an
        // entry, sampled or not, which the at() lookups for the mode changes rely on. The keys are
        // views of string literals, so they stay valid.
        const PhaseStats& row = stats[phase] = phase_stats(samples, phase);
        fmt::format_to(std::back_inserter(text),
                       "| {} | {} | {} | {} | {} | {} | {} | {:.1f} | {:.1f} |\n", phase,
                       row.duration_s, row.rss_median, row.rss_peak, row.vram_total_median,
                       row.vram_total_peak, row.vram_proc_median, row.cpu_median, row.cpu_peak);
    }
    text +=
        "\n## Mode-transition deltas (VRAM-total)\n\n"
        "Δ < 0 means VRAM dropped (good). These are the headline numbers proving each mode "
        "actually frees GPU memory.\n\n";
    append_transitions(text, stats, &PhaseStats::vram_total_peak, &PhaseStats::vram_total_median);
    text += "\n## Mode-transition deltas (RSS)\n\n";
    append_transitions(text, stats, &PhaseStats::rss_peak, &PhaseStats::rss_median);
    text += "\n## Notes\n\n";
    if (!run.findings.gpu_tool_found)
        fmt::format_to(std::back_inserter(text), "- {}.\n", kNoGpuTool);
    text += kNotes;
    return text;
}

// Takes the time once, as the text is built, so both forms of the date in the heading agree. The
// result of the write is discarded, so a caller does not learn of a failure.
void write_audit_report(const std::filesystem::path& path, std::span<const AuditSample> samples,
                        const AuditRun& run, Clock& clock) {
    (void)platform::write_whole_file(path, audit_report_text(samples, run, clock.now()));
}

}  // namespace app_lib::perf_audit
