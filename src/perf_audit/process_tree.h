// The desktop program as the audit measures it: its own process and every
// process below it (the WebKit web and network processes render its pages),
// read from procfs. Memory is the proportional set size, so that the pages
// the processes share are counted once; processor time is each thread's run
// time in nanoseconds, fine enough for an idle program's half-second steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::perf_audit {

struct ProcessReading {
    std::uint32_t pid = 0;
    std::string name;  // see program_name
    std::uint64_t pss_bytes = 0;
    std::map<std::uint32_t, std::uint64_t> thread_run_ns;  // by thread id

    friend bool operator==(const ProcessReading&, const ProcessReading&) = default;
};

// The root first, then its descendants by process id; empty when the root is gone.
using TreeReading = std::vector<ProcessReading>;

// Readers of procfs texts. The command name in parentheses may hold blanks and
// parentheses itself.
struct StatLine {
    std::string name;
    std::uint32_t parent = 0;
};
std::optional<StatLine> parse_stat_line(std::string_view pid_stat);
// The file name of the program that cmdline starts with; the kernel's command
// name (cut to 15 bytes) when cmdline is empty, as for kernel threads.
std::string program_name(std::string_view cmdline, std::string_view command_name);
// "Pss:" of smaps_rollup in bytes; none when it is not listed.
std::optional<std::uint64_t> parse_pss_bytes(std::string_view smaps_rollup);
// The first field of a thread's schedstat: nanoseconds on a processor.
std::optional<std::uint64_t> parse_schedstat_run_ns(std::string_view schedstat);

class ProcessTreeReader {
  public:
    explicit ProcessTreeReader(std::filesystem::path proc_root = "/proc");

    // A process that ends while it is read is left out. Without smaps_rollup a
    // process counts its resident set; a thread without schedstat its user and
    // system time in clock ticks.
    TreeReading read(std::uint32_t root) const;

  private:
    std::filesystem::path proc_;
    std::uint64_t ns_per_tick_;
};

// Processor time between two readings: per thread its growth, a thread that
// started since the earlier reading from its start. A thread that ended in
// between takes its last interval with it.
std::uint64_t run_ns_between(const TreeReading& before, const TreeReading& after);

std::uint64_t total_pss_bytes(const TreeReading& tree);

}  // namespace app_lib::perf_audit
