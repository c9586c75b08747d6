// The performance audit in the real desktop program under a private X server,
// with tiny generated models served by a loopback hub and a small folder to
// index: it runs every phase, writes the CSV log and the report, and ends the
// program with exit code 0. The script's own waits make it last about 90 s.
// An audit of a folder that is not there does not start at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "perf_audit/csv_log.h"
#include "perf_audit/records.h"
#include "platform/file_io.h"
#include "semantic/embedder/embedder.h"
#include "support/desktop_process.h"
#include "support/temp_dir.h"
#include "support/test_llm.h"
#include "support/test_model.h"

namespace app_lib {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// A process's proportional set size and the part of it no other process
// maps, from procfs.
struct Footprint {
    std::uint64_t pss_mib = 0;
    std::uint64_t private_mib = 0;
};
[[maybe_unused]] Footprint footprint(std::uint32_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::uint64_t pss_kib = 0, private_kib = 0;
    for (std::string line; std::getline(rollup, line);) {
        const auto value = [&] { return std::stoull(line.substr(line.find(':') + 1)); };
        if (line.starts_with("Pss:")) pss_kib = value();
        if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")) {
            private_kib += value();
        }
    }
    return {.pss_mib = pss_kib >> 10, .private_mib = private_kib >> 10};
}

// Every process below `root`, by the parents in procfs.
[[maybe_unused]] std::vector<std::uint32_t> descendants(std::uint32_t root) {
    std::map<std::uint32_t, std::uint32_t> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        std::uint32_t parent = 0;
        rest >> state >> parent;
        parents[static_cast<std::uint32_t>(std::stoul(name))] = parent;
    }
    std::vector<std::uint32_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == found[i]) found.push_back(pid);
        }
    }
    found.erase(found.begin());
    return found;
}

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
    hub.server().serve_folder(std::string(semantic::embedder::kDefaultModelRepo), "main",
                              test::TestLlmHub::kCommit, embedder.path());

    test::TempDir home, documents_dir, out;
    const auto documents = std::filesystem::canonical(documents_dir.path());
    std::filesystem::create_directories(documents / "inner");
    for (const char* name : {"report.txt", "config.md", "test data.txt"}) {
        std::ofstream(documents / name)
            << "The quarterly report lists the test data and its config.\n";
    }

    // A folder written the long way round is indexed by its canonical path.
    test::Child program = test::Child::start(
        {QS_DESKTOP_PROGRAM, "--perf-audit", "--audit-out", out.path().string(), "--audit-folder",
         (documents / "inner" / ".." / ".").string()},
        {"DISPLAY=" + x.display, "APPDATA=" + home.path().string(), "HOME=" + home.path().string(),
         "XDG_CONFIG_HOME=" + (home.path() / "config").string(), "QUILLSTONE_LOG=warn",
         "QUILLSTONE_MODEL_ENDPOINT=" + hub.server().endpoint(),
         "QUILLSTONE_KEY_FALLBACK=audit-test", "DBUS_SESSION_BUS_ADDRESS=disabled:"});
    ASSERT_GT(program.pid, 0);

    // Midway through an idle phase: what the program and its page processes use.
    std::string log;
    ASSERT_TRUE(program.read_until(
        log,
        [](const std::string& text) {
            return text.find("── Phase: gaming-idle ──") != std::string::npos;
        },
        300s))
        << log;
    std::this_thread::sleep_for(4s);
    const std::uint64_t own_mib = footprint(static_cast<std::uint32_t>(program.pid)).pss_mib;
    std::uint64_t children_private_mib = 0;
    for (std::uint32_t child : descendants(static_cast<std::uint32_t>(program.pid))) {
        children_private_mib += footprint(child).private_mib;
    }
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

    EXPECT_THAT(log,
                HasSubstr("[perf-audit] starting (folder=Some(\"" + documents.string() + "\"))\n"));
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
    std::vector<std::uint64_t> idle_memory;
    while (std::getline(csv, line)) {
        ++rows;
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        ASSERT_EQ(cells.size(), 6u) << line;
        phases.insert(cells[1]);
        EXPECT_GT(std::stoull(cells[2]), 0u) << line;  // the program's memory
        if (cells[1] == "gaming-idle") idle_memory.push_back(std::stoull(cells[2]));
    }
    // The rows count the WebKit processes that render the pages, not the program
    // alone. Their private memory stands for them, as their share of the WebKit
    // libraries' pages shrinks while other programs on the machine map them too
    // (by a third beside six other instances).
    ASSERT_FALSE(idle_memory.empty());
    EXPECT_GT(children_private_mib, 20u);
    std::ranges::sort(idle_memory);
    EXPECT_GT(idle_memory[idle_memory.size() / 2], own_mib + children_private_mib / 2)
        << "own " << own_mib << " MiB, children's private " << children_private_mib << " MiB";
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
    EXPECT_THAT(report, HasSubstr("\n- Machine: "));
    EXPECT_THAT(report, testing::AnyOf(HasSubstr("\n- Performance profile: lite\n"),
                                       HasSubstr("\n- Performance profile: balanced\n"),
                                       HasSubstr("\n- Performance profile: max\n")));
    EXPECT_THAT(report, HasSubstr("\n- Processes measured: quillstone, "));
    EXPECT_THAT(report, HasSubstr("WebKitWebProcess"));
    EXPECT_THAT(report, HasSubstr("WebKitNetworkProcess"));
#endif
}

TEST(DesktopProgram, AnAuditOfAFolderThatIsNotThereDoesNotStart) {
#ifndef QS_DESKTOP_PROGRAM
    GTEST_SKIP() << "this build has no desktop program (QUILLSTONE_BUILD_UI=OFF)";
#else
    test::TempDir home, out;
    test::Child program =
        test::Child::start({QS_DESKTOP_PROGRAM, "--perf-audit", "--audit-out", out.path().string(),
                            "--audit-folder", (home.path() / "corpus").string()},
                           {"APPDATA=" + home.path().string(), "HOME=" + home.path().string()});
    std::string log;
    const int status = program.finish(log, 10s);
    EXPECT_EQ(status, 2) << log;
    EXPECT_THAT(log, HasSubstr("[perf-audit] cannot start: the audit folder " +
                               (home.path() / "corpus").string() + " cannot be found"));
    EXPECT_TRUE(std::filesystem::is_empty(out.path()));
    // Nothing of the program ran: no data folder was made.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "com.quillstone.app"));
#endif
}

}  // namespace
}  // namespace app_lib
