/*
 * Measures memory and processor time for a process and its descendants from procfs texts. A
 * reading first lists every process with its parent, grows the tree from the root over those
 * links, and then opens the memory and thread files of the tree's members. The state kept between
 * calls is just the procfs root and the tick length, so processor use comes from comparing two
 * readings that the caller holds. Since processes can end at any moment, a file that cannot be
 * read is treated as empty text.
 */
#include "perf_audit/process_tree.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <system_error>

#include <unistd.h>

#include "platform/file_io.h"
#include "platform/hardware.h"

namespace app_lib::perf_audit {
namespace {

template <typename Number>
std::optional<Number> whole_number(std::string_view text) {
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits. This is also how numbered procfs folders are told from
    // others: "123" is an id, "self" is not.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> process_id(const std::filesystem::path& entry) {
    return whole_number<std::uint32_t>(entry.filename().native());
}

// Empty when the file cannot be read, as when its process has just ended
// (its files may still open, and then fail to read).
std::string read_text(const std::filesystem::path& path) {
    return platform::read_whole_file(path).value_or(std::string());
}

std::string_view first_word(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start);
    return text.substr(0, text.find_first_of(" \t\n"));
}

}  // namespace

// Arguments in cmdline are separated by NUL bytes, so the first one is the program: "/usr/bin/app"
// gives "app". Without a slash, rfind gives npos and npos + 1 wraps to 0, which keeps the whole
// text.
std::string program_name(std::string_view cmdline, std::string_view command_name) {
    const std::string_view program = cmdline.substr(0, cmdline.find('\0'));
    const std::string_view base = program.substr(program.rfind('/') + 1);
    return std::string(base.empty() ? command_name : base);
}

std::optional<StatLine> parse_stat_line(std::string_view pid_stat) {
    // The first opening and the last closing parenthesis bound the name, since the name may
    // contain both. "7 (a) b) S 1" gives the name "a) b" and the parent 1; stopping at the first
    // closing one would misread everything after it.
    const std::size_t open = pid_stat.find('(');
    const std::size_t close = pid_stat.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    // After the name: the state, then the parent's id.
    std::string_view rest = pid_stat.substr(close + 1);
    const std::string_view state = first_word(rest);
    rest.remove_prefix(static_cast<std::size_t>(state.data() + state.size() - rest.data()));
    const auto parent = whole_number<std::uint32_t>(first_word(rest));
    if (state.empty() || !parent) return std::nullopt;
    return StatLine{.name = std::string(pid_stat.substr(open + 1, close - open - 1)),
                    .parent = *parent};
}

std::optional<std::uint64_t> parse_pss_bytes(std::string_view smaps_rollup) {
    for (std::size_t at = 0; at < smaps_rollup.size();) {
        // min turns npos into the text's length, so a last line without a line feed is read too,
        // and the step past it ends the loop.
        const std::size_t end = std::min(smaps_rollup.find('\n', at), smaps_rollup.size());
        const std::string_view line = smaps_rollup.substr(at, end - at);
        at = end + 1;
        // The colon matters: without it, longer keys such as "Pss_Dirty:" would match as well.
        if (!line.starts_with("Pss:")) continue;
        const auto kib = whole_number<std::uint64_t>(first_word(line.substr(4)));
        // "Pss: 2048 kB" gives 2048 * 1024 = 2097152 bytes. An unreadable number lets the search
        // go on.
        if (kib) return *kib * 1024;  // the kernel's "kB"
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_schedstat_run_ns(std::string_view schedstat) {
    return whole_number<std::uint64_t>(first_word(schedstat));
}

// At 100 ticks a second, one tick is 10,000,000 ns. The lower bound of 1 keeps a failed sysconf,
// which returns -1, out of the division.
ProcessTreeReader::ProcessTreeReader(std::filesystem::path proc_root)
    : proc_(std::move(proc_root)),
      ns_per_tick_(1'000'000'000 / static_cast<std::uint64_t>(std::max(sysconf(_SC_CLK_TCK), 1L))) {
}

TreeReading ProcessTreeReader::read(std::uint32_t root) const {
    std::map<std::uint32_t, StatLine> processes;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives no entries instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(proc_, error)) {
        const auto pid = process_id(entry.path());
        if (!pid) continue;
        if (auto stat = parse_stat_line(read_text(entry.path() / "stat"))) {
            processes.emplace(*pid, std::move(*stat));
        }
    }
    if (!processes.contains(root)) return {};

    // The tree below the root, by repeated passes over the parent links.
    std::set<std::uint32_t> tree{root};
    // The map runs by process id, so a child with a lower id than its parent is missed at first.
    // With root 50, 70 below 50 and 60 below 70, the first pass adds 70, the second adds 60, and
    // the third adds nothing and ends the loop.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, stat] : processes) {
            if (!tree.contains(pid) && tree.contains(stat.parent)) grew = tree.insert(pid).second;
        }
    }
    // The set is sorted by id and the root need not have the lowest, so it is placed first by
    // hand.
    std::vector<std::uint32_t> order{root};
    for (std::uint32_t pid : tree) {
        if (pid != root) order.push_back(pid);
    }

    TreeReading reading;
    for (std::uint32_t pid : order) {
        const auto folder = proc_ / std::to_string(pid);
        ProcessReading process{
            .pid = pid,
            .name = program_name(read_text(folder / "cmdline"), processes.at(pid).name),
            .pss_bytes = 0,
            .thread_run_ns = {}};
        if (auto pss = parse_pss_bytes(read_text(folder / "smaps_rollup"))) {
            process.pss_bytes = *pss;
        } else {
            // The resident set counts shared pages in full for each process, so totals using this
            // fallback can be higher than with proportional sizes.
            process.pss_bytes = platform::parse_resident_bytes(read_text(folder / "status"));
        }
        for (const auto& task : std::filesystem::directory_iterator(folder / "task", error)) {
            const auto tid = process_id(task.path());
            if (!tid) continue;
            if (auto ns = parse_schedstat_run_ns(read_text(task.path() / "schedstat"))) {
                process.thread_run_ns[*tid] = *ns;
            } else if (auto ticks =
                           platform::parse_process_cpu_ticks(read_text(task.path() / "stat"))) {
                // Converted to nanoseconds so both sources share one unit, though in steps of a
                // whole tick: 7 ticks at 100 a second are 70 ms.
                process.thread_run_ns[*tid] = *ticks * ns_per_tick_;
            }
        }
        // Gone while it was read: no file of it could be had.
        if (process.thread_run_ns.empty() && process.pss_bytes == 0) continue;
        reading.push_back(std::move(process));
    }
    return reading;
}

std::uint64_t run_ns_between(const TreeReading& before, const TreeReading& after) {
    // Keyed by process and thread id together, so a thread is matched only within the same
    // process.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> earlier;
    for (const ProcessReading& process : before) {
        for (const auto& [tid, ns] : process.thread_run_ns) earlier[{process.pid, tid}] = ns;
    }
    std::uint64_t total = 0;
    for (const ProcessReading& process : after) {
        for (const auto& [tid, ns] : process.thread_run_ns) {
            const auto found = earlier.find({process.pid, tid});
            const std::uint64_t from = found == earlier.end() ? 0 : found->second;
            // A thread going from 500 to 800 adds 300, and a new one at 40 adds 40. A lower value
            // than before, as when an id is reused, adds 0; the unsigned subtraction would
            // otherwise wrap to a huge number.
            total += ns > from ? ns - from : 0;
        }
    }
    return total;
}

std::uint64_t total_pss_bytes(const TreeReading& tree) {
    std::uint64_t total = 0;
    for (const ProcessReading& process : tree) total += process.pss_bytes;
    return total;
}

}  // namespace app_lib::perf_audit
