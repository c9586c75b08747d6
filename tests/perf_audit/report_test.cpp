// The CSV log and the Markdown report written from a list of samples.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "perf_audit/csv_log.h"
#include "perf_audit/report.h"
#include "platform/file_io.h"
#include "support/fake_neighbours.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace app_lib::perf_audit {
namespace {

using testing::HasSubstr;

// Builds lists of samples by hand and checks the texts made from them: the CSV log, the statistics
// of a phase and the Markdown report. The report joins three inputs, namely the samples, the facts
// of the run and the time of writing, and its transition tables are worked out from the medians of
// the phases. Expected rows are written out in full, so a change of column order, rounding or sign
// fails here. Tests that check the printed time set the time zone to UTC first.
AuditSample sample(std::uint64_t t_ms, std::string phase, std::uint64_t rss,
                   std::uint64_t vram_total, float cpu = 0, std::uint64_t vram = 0) {
    // The struct has `vram` before `vram_total`, while the parameters put it last so that it can
    // default to 0. `sample(2100, "ai-chat", 0, 0, 250.0f, 7)` thus means 7 MB for the program and
    // 0 for the whole GPU.
    return {t_ms, std::move(phase), rss, vram, vram_total, cpu};
}

// The lines of `text` that begin with "| " + `first_cell` + " |".
std::vector<std::string> rows(const std::string& text, std::string_view first_cell) {
    std::vector<std::string> found;
    // The closing bar is part of the match, so a first cell that merely begins with the wanted
    // name is not taken.
    const std::string start = "| " + std::string(first_cell) + " |";
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.starts_with(start)) found.push_back(line);
        // A last line without a newline is still looked at; `at` then moves to the end of the text
        // and stops the loop.
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return found;
}

// A run on a machine whose GPU tool answered.
AuditRun run_facts() {
    // A phase is given by its start and end in milliseconds, while the report prints start and
    // length: 6500 to 14500 becomes 6.5 and 8.0.
    return {
        .machine = "Test CPU, 8 logical processors, 16.0 GiB memory; GPU: CUDA GPU detected",
        .profile = "max",
        .phases = {{"boot-wait", 0, 6500}, {"active-idle-baseline", 6500, 14500}},
        .findings = {.gpu_tool_found = true,
                     .processes = {
                         {"quillstone", 1}, {"WebKitNetworkProcess", 1}, {"WebKitWebProcess", 3}}}};
}

TEST(AuditCsv, WritesTheHeaderAndOneLinePerSample) {
    EXPECT_EQ(audit_csv_text({}), "t_ms,phase,rss_mb,vram_mb,vram_total_mb,cpu_pct\n");
    const std::vector<AuditSample> samples = {sample(1523, "boot-wait", 412, 1850, 3.25f),
                                              sample(2100, "ai-chat", 0, 0, 250.0f, 7)};
    // Processor use has two decimals and may pass 100, as 250.00 does. The program's own GPU
    // memory comes before the GPU's total.
    EXPECT_EQ(audit_csv_text(samples),
              "t_ms,phase,rss_mb,vram_mb,vram_total_mb,cpu_pct\n"
              "1523,boot-wait,412,0,1850,3.25\n"
              "2100,ai-chat,0,7,0,250.00\n");

    test::TempDir folder;
    write_audit_csv(folder.path() / "log.csv", samples);
    EXPECT_EQ(platform::read_whole_file(folder.path() / "log.csv").value(),
              audit_csv_text(samples));
    // Unwritable: dropped without a failure.
    write_audit_csv(folder.path() / "log.csv" / "below-a-file.csv", samples);
}

TEST(AuditReport, PhaseStatisticsUseTheUpperMedianAndTruncatedSeconds) {
    // Resident memory sorted is 470, 480, 490, 500, and the upper of the two middle values is 490.
    // The time from 100000 to 101800 is 1800 ms, cut to 1 s. The ai-chat samples come later in the
    // list with earlier times, so a phase is picked out by its name.
    const std::vector<AuditSample> samples = {sample(100000, "gaming-idle", 500, 2000, 1.25f),
                                              sample(100600, "gaming-idle", 480, 2100, 3.5f),
                                              sample(101200, "gaming-idle", 490, 2050, 2.0f),
                                              sample(101800, "gaming-idle", 470, 1900, 0.75f),
                                              sample(0, "ai-chat", 700, 10, 9.0f, 4),
                                              sample(2999, "ai-chat", 800, 20, 1.0f, 8),
                                              sample(5000, "indexing", 640, 30, 5.0f, 3)};
    EXPECT_EQ(phase_stats(samples, "gaming-idle"),
              (PhaseStats{1, 490, 500, 2050, 2100, 0, 2.0f, 3.5f}));
    // Two samples: the larger is the median too; 2999 ms is 2 s.
    EXPECT_EQ(phase_stats(samples, "ai-chat"), (PhaseStats{2, 800, 800, 20, 20, 8, 9.0f, 9.0f}));
    // A single sample spans no time and is both median and maximum.
    EXPECT_EQ(phase_stats(samples, "indexing"), (PhaseStats{0, 640, 640, 30, 30, 3, 5.0f, 5.0f}));
    // A phase without samples gives zeros, not a failure.
    EXPECT_EQ(phase_stats(samples, "boot-wait"), PhaseStats{});
}

TEST(AuditReport, ListsEveryPhaseAndTheModeTransitions) {
    // The report prints local time, so the zone has to be fixed for the expected text to hold on
    // every machine.
    test::ScopedTimeZone utc("UTC");
    test::FakeClock clock;  // 2026-06-01 12:00:00 UTC
    const std::vector<AuditSample> samples = {sample(0, "active-idle-after-chat", 600, 5000),
                                              sample(2999, "active-idle-after-chat", 650, 5120),
                                              sample(4000, "performance-idle", 640, 3200),
                                              sample(100000, "gaming-idle", 500, 2000),
                                              sample(100600, "gaming-idle", 480, 2100),
                                              sample(101200, "gaming-idle", 490, 2050),
                                              sample(101800, "gaming-idle", 470, 1900),
                                              sample(102000, "some-other-phase", 1, 1)};
    test::TempDir folder;
    const auto path = folder.path() / "report.md";
    write_audit_report(path, samples, run_facts(), clock);
    const std::string text = platform::read_whole_file(path).value();

    // The count of 8 includes the sample of the unlisted phase. A process seen once at a time is
    // named without a number, and three at once are written as "3 ×".
    EXPECT_TRUE(text.starts_with(
        "# Quillstone — Performance Audit Report\n\n"
        "Generated: 2026-06-01 12:00:00 (unix 1780315200)\n\n"
        "Samples: 8\n\n## Run\n\n"
        "- Machine: Test CPU, 8 logical processors, 16.0 GiB memory; GPU: CUDA GPU detected\n"
        "- Performance profile: max\n"
        "- Processes measured: quillstone, WebKitNetworkProcess, 3 × WebKitWebProcess\n"
        "\n| Phase | start (s) | length (s) |\n|---|---:|---:|\n"
        "| boot-wait | 0.0 | 6.5 |\n"
        "| active-idle-baseline | 6.5 | 8.0 |\n"
        "\n## Per-phase resource use\n\n**RSS** is the memory of the Quillstone "
        "process and of every process it started"))
        << text;
    EXPECT_EQ(
        rows(text, "gaming-idle"),
        std::vector<std::string>{"| gaming-idle | 1 | 490 | 500 | 2050 | 2100 | 0 | 0.0 | 0.0 |"});
    // A known phase that was never sampled keeps its row, filled with zeros.
    EXPECT_EQ(rows(text, "indexing"),
              std::vector<std::string>{"| indexing | 0 | 0 | 0 | 0 | 0 | 0 | 0.0 | 0.0 |"});
    // A phase name outside `kPhaseNames` gets no row, although its sample was counted above.
    EXPECT_TRUE(rows(text, "some-other-phase").empty());
    // One row per phase in the statistics, beside the run's own table of phase times.
    const std::string statistics = text.substr(text.find("## Per-phase resource use"));
    for (std::string_view phase : kPhaseNames) {
        EXPECT_EQ(rows(statistics, phase).size(), 1u) << phase;
    }

    // First the GPU table, then the resident-memory one.
    EXPECT_EQ(rows(text, "Active → Performance"),
              (std::vector<std::string>{"| Active → Performance | 5120 | 3200 | -1920 | -37.5 % |",
                                        "| Active → Performance | 650 | 640 | -10 | -1.5 % |"}));
    // The gaming figure is the upper median of 1900, 2000, 2050 and 2100, so the change is 2050 −
    // 3200 = −1150, or −35.9 % of 3200.
    EXPECT_EQ(rows(text, "Performance → Gaming"),
              (std::vector<std::string>{"| Performance → Gaming | 3200 | 2050 | -1150 | -35.9 % |",
                                        "| Performance → Gaming | 640 | 490 | -150 | -23.4 % |"}));
    // The full transition is measured from the active phase: −3070 / 5120 is −59.96 %, printed as
    // −60.0 %.
    EXPECT_EQ(
        rows(text, "Active → Gaming (full)"),
        (std::vector<std::string>{"| Active → Gaming (full) | 5120 | 2050 | -3070 | -60.0 % |",
                                  "| Active → Gaming (full) | 650 | 490 | -160 | -24.6 % |"}));

    const std::size_t vram =
        text.find("## Mode-transition deltas (VRAM-total)\n\nΔ < 0 means VRAM dropped");
    const std::size_t rss = text.find("## Mode-transition deltas (RSS)\n\n| Transition |");
    const std::size_t notes = text.find("## Notes\n\n- VRAM-total is the WHOLE GPU;");
    // A missing heading gives `npos`, the largest value. That breaks the ordering for the first
    // two headings, but the last one needs its own check.
    EXPECT_TRUE(vram < rss && rss < notes && notes != std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("clean numbers are in the `*-idle` rows on either side.\n"));
}

TEST(AuditReport, GrowthAndAZeroBaselineCarryAPlusSign) {
    test::ScopedTimeZone utc("UTC");
    // The first phase has no resident memory, which makes the baseline of the RSS row 0.
    const std::vector<AuditSample> samples = {sample(0, "performance-idle", 0, 2000),
                                              sample(1000, "gaming-idle", 300, 2500)};
    const std::string text = audit_report_text(samples, run_facts(), timefmt::from_unix_ms(-5000));
    // Five seconds before the epoch the date still reads correctly, while the unix figure is held
    // at 0.
    EXPECT_THAT(text, HasSubstr("Generated: 1969-12-31 23:59:55 (unix 0)\n"));
    // 500 / 2000 is +25.0 %. Growth from 0 has no percentage, so +0.0 % stands beside the real
    // difference of +300.
    EXPECT_EQ(rows(text, "Performance → Gaming"),
              (std::vector<std::string>{"| Performance → Gaming | 2000 | 2500 | +500 | +25.0 % |",
                                        "| Performance → Gaming | 0 | 300 | +300 | +0.0 % |"}));

    const std::string empty = audit_report_text({}, run_facts(), timefmt::from_unix_ms(0));
    EXPECT_THAT(empty, HasSubstr("Samples: 0\n"));
    // The same row is expected twice, once for each transition table; a difference of 0 carries
    // the plus sign too.
    EXPECT_EQ(rows(empty, "Active → Gaming (full)"),
              (std::vector<std::string>(2, "| Active → Gaming (full) | 0 | 0 | +0 | +0.0 % |")));
}

TEST(AuditReport, SaysSoWhenNoGpuToolWasFound) {
    // The GPU total is 0 here although the tool was found, so the note has to follow the finding
    // and not the figures.
    const std::vector<AuditSample> samples = {sample(0, "gaming-idle", 500, 0)};
    const std::string measured = audit_report_text(samples, run_facts(), timefmt::from_unix_ms(0));
    EXPECT_THAT(measured, testing::Not(HasSubstr("nvidia-smi` was not found")));

    AuditRun without_tool = run_facts();
    without_tool.findings.gpu_tool_found = false;
    const std::string text = audit_report_text(samples, without_tool, timefmt::from_unix_ms(0));
    // The same sentence must appear twice, among the facts of the run and among the notes.
    const std::string why =
        "`nvidia-smi` was not found on this machine, so every VRAM figure in this report is 0: "
        "GPU memory was not measured.";
    EXPECT_THAT(text, HasSubstr("\n- GPU: " + why + "\n"));
    // First among the notes, before the fixed ones.
    EXPECT_THAT(text, HasSubstr("## Notes\n\n- " + why + "\n- VRAM-total is the WHOLE GPU;"));

    // A run with nothing filled in gets words in place of blanks, and with no phases the table of
    // phase times is left out.
    AuditRun nothing_read;
    const std::string bare = audit_report_text({}, nothing_read, timefmt::from_unix_ms(0));
    EXPECT_THAT(bare, HasSubstr("- Machine: unknown\n- Performance profile: unknown\n"
                                "- Processes measured: none could be read\n"));
    EXPECT_THAT(bare, testing::Not(HasSubstr("| Phase | start (s)")));
}

}  // namespace
}  // namespace app_lib::perf_audit
