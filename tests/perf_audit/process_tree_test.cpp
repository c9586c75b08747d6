// The program's whole process tree as the audit measures it, read from a
// fake procfs: the program, its WebKit children and their own children, by
// proportional set size and per-thread run time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>

#include "perf_audit/process_tree.h"
#include "perf_audit/resource_probe.h"
#include "support/fake_neighbours.h"
#include "support/temp_dir.h"

namespace app_lib::perf_audit {
namespace {

using std::chrono::milliseconds;
using testing::ElementsAre;

constexpr std::uint64_t kMiB = 1 << 20;

// A procfs of the test's making.
class FakeProc {
  public:
    const std::filesystem::path& root() const { return dir_.path(); }

    void process(std::uint32_t pid, std::string_view name, std::uint32_t parent,
                 std::optional<std::uint64_t> pss_kib, std::uint64_t rss_kib = 0) {
        const auto folder = root() / std::to_string(pid);
        std::filesystem::create_directories(folder / "task");
        write(folder / "stat", fmt::format("{} ({}) S {} {} {} 0 -1 4194560 900 0 0 0 250 50 0 0 "
                                           "20 0 9 0",
                                           pid, name, parent, pid, pid));
        write(folder / "status", fmt::format("Name:\t{}\nVmRSS:\t{} kB\n", name, rss_kib));
        write(folder / "cmdline", "/usr/lib/" + std::string(name) + std::string("\0--x\0", 5));
        if (pss_kib) {
            write(folder / "smaps_rollup",
                  fmt::format(
                      "00400000-7fff [rollup]\nRss:  {} kB\nPss:  {} kB\nShared_Clean: 8 kB\n",
                      *pss_kib * 2, *pss_kib));
        }
    }
    void thread(std::uint32_t pid, std::uint32_t tid, std::uint64_t run_ns) {
        const auto folder = root() / std::to_string(pid) / "task" / std::to_string(tid);
        std::filesystem::create_directories(folder);
        write(folder / "schedstat", fmt::format("{} 4000 12\n", run_ns));
    }
    // A thread without schedstat: its user and system ticks only.
    void ticking_thread(std::uint32_t pid, std::uint32_t tid, std::uint64_t ticks) {
        const auto folder = root() / std::to_string(pid) / "task" / std::to_string(tid);
        std::filesystem::create_directories(folder);
        write(folder / "stat",
              fmt::format("{} (worker) S 1 1 1 0 -1 0 0 0 0 0 {} 0 0 0 20 0 1 0", tid, ticks));
    }
    void end_thread(std::uint32_t pid, std::uint32_t tid) {
        std::filesystem::remove_all(root() / std::to_string(pid) / "task" / std::to_string(tid));
    }

  private:
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }
    test::TempDir dir_;
};

std::uint64_t ns_per_tick() {
    return 1'000'000'000 / static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK));
}

TEST(ProcfsTexts, StatSmapsRollupAndSchedstat) {
    EXPECT_EQ(parse_stat_line("4242 (my (odd) prog) S 17 4242 4242 0 -1")->name, "my (odd) prog");
    EXPECT_EQ(parse_stat_line("4242 (my (odd) prog) S 17 4242 4242 0 -1")->parent, 17u);
    for (std::string_view broken : {"", "4242 (cut", "4242 (name) S", "4242 (name) S x 1"}) {
        EXPECT_FALSE(parse_stat_line(broken)) << broken;
    }
    EXPECT_EQ(parse_pss_bytes("Rss: 900 kB\nPss_Anon: 3 kB\nPss:   512 kB\nPss_File: 4 kB\n"),
              512u * 1024);
    EXPECT_FALSE(parse_pss_bytes("Rss: 900 kB\n"));
    EXPECT_EQ(parse_schedstat_run_ns("123456789 4000 12\n"), 123456789u);
    EXPECT_FALSE(parse_schedstat_run_ns(""));

    using namespace std::string_view_literals;
    // The kernel cuts command names to 15 bytes; the program's own name is whole.
    EXPECT_EQ(program_name("/usr/lib/webkit2gtk-4.1/WebKitNetworkProcess\0"
                           "7\0"
                           "12\0"sv,
                           "WebKitNetworkPr"),
              "WebKitNetworkProcess");
    EXPECT_EQ(program_name("quillstone\0--perf-audit\0"sv, "quillstone"), "quillstone");
    EXPECT_EQ(program_name("", "kthreadd"), "kthreadd");
}

// quillstone (100) started two WebKit processes; one of them started a helper
// whose name holds blanks and parentheses. Process 400 is not the program's.
class ProgramTree : public testing::Test {
  protected:
    ProgramTree() {
        proc.process(100, "quillstone", 1, 100 * 1024);
        proc.thread(100, 100, 5'000'000);
        proc.thread(100, 101, 1'000'000);
        proc.process(200, "WebKitWebProcess", 100, 200 * 1024);
        proc.thread(200, 200, 7'000'000);
        proc.process(201, "WebKitNetworkProcess", 100, std::nullopt, 10 * 1024);  // no rollup
        proc.ticking_thread(201, 201, 300);
        proc.process(300, "bwrap (x) y", 200, 1024);
        proc.thread(300, 300, 0);
        proc.process(400, "other", 1, 900 * 1024);
        proc.thread(400, 400, 9'000'000'000);
        std::filesystem::create_directories(proc.root() / "self");
        std::filesystem::create_directories(proc.root() / "500");  // gone: no files left
    }
    FakeProc proc;
};

TEST_F(ProgramTree, ReadsTheProgramAndEveryProcessBelowIt) {
    const ProcessTreeReader reader(proc.root());
    const TreeReading tree = reader.read(100);
    std::vector<std::string> names;
    for (const ProcessReading& process : tree) names.push_back(process.name);
    EXPECT_THAT(names, ElementsAre("quillstone", "WebKitWebProcess", "WebKitNetworkProcess",
                                   "bwrap (x) y"));
    EXPECT_EQ(total_pss_bytes(tree), (100 + 200 + 10 + 1) * kMiB);
    EXPECT_EQ(tree[0].thread_run_ns,
              (std::map<std::uint32_t, std::uint64_t>{{100, 5'000'000}, {101, 1'000'000}}));
    EXPECT_EQ(tree[2].thread_run_ns.at(201), 300 * ns_per_tick());

    EXPECT_TRUE(reader.read(999).empty());  // the program is gone
    const TreeReading alone = reader.read(300);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].pss_bytes, kMiB);
}

// A process that ends between the opening of its files and their reading makes
// the reads fail (ESRCH); directories in the files' places fail the same way.
TEST_F(ProgramTree, FilesThatOpenButCannotBeReadLeaveTheirProcessOut) {
    proc.process(600, "ending", 100, 1024);
    proc.thread(600, 600, 1'000);
    for (const auto* file : {"cmdline", "smaps_rollup", "status", "task/600/schedstat"}) {
        const auto path = proc.root() / "600" / file;
        std::filesystem::remove(path);
        std::filesystem::create_directory(path);
    }
    std::filesystem::create_directories(proc.root() / "700" / "stat");

    const TreeReading tree = ProcessTreeReader(proc.root()).read(100);
    std::vector<std::uint32_t> pids;
    for (const ProcessReading& process : tree) pids.push_back(process.pid);
    EXPECT_THAT(pids, ElementsAre(100, 200, 201, 300));
}

TEST_F(ProgramTree, ProbeSumsTheTreesMemoryAndProcessorTime) {
    test::FakeClock clock;
    std::vector<std::vector<std::uint32_t>> asked;
    ProcessTreeProbe probe(
        100, clock, ProcessTreeReader(proc.root()), [&](std::span<const std::uint32_t> pids) {
            asked.emplace_back(pids.begin(), pids.end());
            return GpuMemory{.process_mb = 0, .total_mb = 0, .tool_found = false};
        });

    // Over 500 ms: 50 ms more on the main thread, 30 ms in the web process, a
    // new thread's 20 ms, one tick of the network process; the ended thread's
    // time goes with it and the unrelated process's does not count.
    proc.thread(100, 100, 55'000'000);
    proc.end_thread(100, 101);
    proc.thread(100, 102, 20'000'000);
    proc.thread(200, 200, 37'000'000);
    proc.ticking_thread(201, 201, 301);
    proc.thread(400, 400, 19'000'000'000);
    clock.advance(milliseconds(500));
    const ResourceReading reading = probe.read();
    EXPECT_EQ(reading.rss_mb, 311u);
    const double expected =
        (50.0 + 20.0 + 30.0 + static_cast<double>(ns_per_tick()) / 1e6) / 500.0 * 100.0;
    EXPECT_NEAR(reading.cpu_pct, expected, 0.01);
    EXPECT_THAT(asked, ElementsAre(ElementsAre(100, 200, 201, 300)));

    // An idle half second reads as 0, not as a missing figure.
    clock.advance(milliseconds(500));
    EXPECT_EQ(probe.read().cpu_pct, 0.0f);

    // A third page process joins; the findings keep the most seen at once.
    proc.process(202, "WebKitWebProcess", 100, 50 * 1024);
    proc.thread(202, 202, 1'000'000);
    clock.advance(milliseconds(500));
    const ResourceReading joined = probe.read();
    EXPECT_EQ(joined.rss_mb, 361u);
    EXPECT_NEAR(joined.cpu_pct, 0.2, 0.001);  // its 1 ms since it started
    const ProbeFindings findings = probe.findings();
    EXPECT_FALSE(findings.gpu_tool_found);
    EXPECT_EQ(findings.processes,
              (std::vector<ProbeFindings::Processes>{{"quillstone", 1},
                                                     {"WebKitWebProcess", 2},
                                                     {"WebKitNetworkProcess", 1},
                                                     {"bwrap (x) y", 1}}));
}

TEST(ProcessTreeProbe, ReadsTheRunningProgram) {
    test::FakeClock clock;
    ProcessTreeProbe probe(static_cast<std::uint32_t>(getpid()), clock, ProcessTreeReader(),
                           [](std::span<const std::uint32_t>) { return GpuMemory{}; });
    // Some work of this process's own, to be seen at nanosecond grain.
    volatile double sink = 0;
    for (int i = 0; i < 2'000'000; ++i) sink = sink + i * 0.5;
    clock.advance(milliseconds(500));
    const ResourceReading reading = probe.read();
    EXPECT_GT(reading.rss_mb, 0u);
    EXPECT_GT(reading.cpu_pct, 0.0f);
    EXPECT_EQ(probe.findings().processes.front().most_at_once, 1u);
}

}  // namespace
}  // namespace app_lib::perf_audit
