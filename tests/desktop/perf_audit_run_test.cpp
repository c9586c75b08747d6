// The performance audit in the real desktop program under a private X server,
// with tiny generated models served by a loopback hub and a small folder to
// index: it runs every phase, writes the CSV log and the report, and ends the
// program with exit code 0. The script's own waits make it last about 90 s.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "indexer/embedder/embedder.h"
#include "perf_audit/csv_log.h"
#include "perf_audit/records.h"
#include "platform/file_io.h"
#include "support/desktop_process.h"
#include "support/temp_dir.h"
#include "support/test_llm.h"
#include "support/test_model.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// The one file in `folder` whose name ends in `extension`; empty when not exactly one.
[[maybe_unused]] std::filesystem::path only_file(const std::filesystem::path& folder,
                                                 std::string_view extension) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == extension) found.push_back(entry.path());
    }
    return found.size() == 1 ? found.front() : std::filesystem::path();
}

TEST(DesktopProgram, PerformanceAuditRunsEveryPhaseAndWritesItsFiles) {
#ifndef QS_DESKTOP_PROGRAM
    GTEST_SKIP() << "this build has no desktop program (QUILLSTONE_BUILD_UI=OFF)";
#else
    test::XServer x;
    std::string why;
    if (!x.start(why)) GTEST_SKIP() << "no X server can be started: " << why;

    // The language models of every profile, and a text embedder of the default's width.
    test::TestLlmHub hub;
    test::TempDir embedder;
    test::TestModelSpec shape;
    shape.vocab_size = 400;
    shape.hidden_size = 384;
    shape.num_hidden_layers = 1;
    shape.tokenizer_json =
        std::filesystem::path(QS_FIXTURES_DIR) / "tokenizer" / "bert_wordpiece.json";
    ASSERT_TRUE(test::write_test_model(embedder.path(), shape));
    hub.server().serve_folder(std::string(indexer::embedder::kDefaultModelRepo), "main",
                              test::TestLlmHub::kCommit, embedder.path());

    test::TempDir home, documents, out;
    for (const char* name : {"report.txt", "config.md", "test data.txt"}) {
        std::ofstream(documents.path() / name)
            << "The quarterly report lists the test data and its config.\n";
    }

    test::Child program = test::Child::start(
        {QS_DESKTOP_PROGRAM, "--perf-audit", "--audit-out", out.path().string(), "--audit-folder",
         documents.path().string()},
        {"DISPLAY=" + x.display, "APPDATA=" + home.path().string(), "HOME=" + home.path().string(),
         "XDG_CONFIG_HOME=" + (home.path() / "config").string(), "QUILLSTONE_LOG=warn",
         "QUILLSTONE_MODEL_ENDPOINT=" + hub.server().endpoint(),
         "QUILLSTONE_KEY_FALLBACK=audit-test", "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    ASSERT_GT(program.pid, 0);

    std::string log;
    const bool done = program.read_until(
        log,
        [](const std::string& text) {
            return text.find(" samples, scenario took ") != std::string::npos;
        },
        300s);
    program.read_until(
        log, [](const std::string&) { return false; }, 200ms);
    const int status = program.wait_for_exit(30s);
    program.pid = -1;
    program.stop();
    ASSERT_TRUE(done) << log;
    EXPECT_EQ(status, 0) << log;

    EXPECT_THAT(log, HasSubstr("[perf-audit] starting (folder=Some(\"" + documents.path().string() +
                               "\"))\n"));
    std::size_t at = 0;
    for (std::string_view phase : perf_audit::kPhaseNames) {
        at = log.find("[perf-audit] ── Phase: " + std::string(phase) + " ──\n", at);
        EXPECT_NE(at, std::string::npos) << phase << "\n" << log;
    }
    // Loading a model of a few megabytes and indexing three small files stay well within the caps.
    EXPECT_THAT(log, testing::Not(HasSubstr("cap hit"))) << log;

    const auto csv_path = only_file(out.path(), ".csv");
    const auto report_path = only_file(out.path(), ".md");
    ASSERT_FALSE(csv_path.empty() || report_path.empty()) << log;
    EXPECT_THAT(log, HasSubstr("[perf-audit] DONE. report at " + report_path.string() +
                               "\n              csv    at " + csv_path.string() + "\n"));

    std::istringstream csv(platform::read_whole_file(csv_path).value());
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, perf_audit::kCsvHeader);
    std::size_t rows = 0;
    std::set<std::string> phases;
    while (std::getline(csv, line)) {
        ++rows;
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 6u) << line;
        phases.insert(cells[1]);
        EXPECT_GT(std::stoull(cells[2]), 0u) << line;  // the program's resident memory
    }
    // About two samples a second over some 90 s, in most of the phases.
    EXPECT_GT(rows, 50u);
    EXPECT_TRUE(phases.contains("boot-wait") && phases.contains("gaming-idle") &&
                phases.contains("active-idle-final"));
    EXPECT_THAT(log,
                HasSubstr("[perf-audit] " + std::to_string(rows) + " samples, scenario took "));

    const std::string report = platform::read_whole_file(report_path).value();
    EXPECT_TRUE(report.starts_with("# Quillstone — Performance Audit Report\n")) << report;
    EXPECT_THAT(report, HasSubstr("\nSamples: " + std::to_string(rows) + "\n"));
    for (std::string_view section :
         {"## Per-phase resource use", "## Mode-transition deltas (VRAM-total)",
          "## Mode-transition deltas (RSS)", "## Notes"}) {
        EXPECT_THAT(report, HasSubstr("\n" + std::string(section) + "\n")) << section;
    }
    for (std::string_view phase : perf_audit::kPhaseNames) {
        EXPECT_THAT(report, HasSubstr("\n| " + std::string(phase) + " | ")) << phase;
    }
#endif
}

}  // namespace
}  // namespace app_lib
