/*
 * Runs nvidia-smi twice, once for memory per process and once for memory per GPU, and reduces the
 * two texts to sums for the audit. Small parsers split the output into lines and comma-separated
 * fields and take a number only when the whole field is one. What cannot be read counts as 0 or is
 * passed over, so callers get figures rather than errors.
 */
#include "perf_audit/gpu_memory.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

#include "lib/utf8.h"
#include "platform/child_process.h"

namespace app_lib::perf_audit {

namespace {

// A line of the output without its line feed and a carriage return before it.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
    // The visitor returns false to stop early. A final line feed adds no empty line: "a\nb\n"
    // gives two visits. Without one, npos makes substr take the rest.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!visit(line)) return;
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

// A decimal number, with at most one leading plus sign and nothing else.
template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
    // from_chars does not accept a plus sign, so it is removed first.
    if (text.starts_with('+')) text.remove_prefix(1);
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing text: "12 MiB" stops after 12 and gives none. A number too
    // large for the type also gives none.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "1234, 512" gives "1234" and "512". The fields are views into the line, so the output text must
// outlive them. An empty line still gives one empty field.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = line.find(',');
        fields.push_back(utf8::trim_whitespace(line.substr(0, comma)));
        if (comma == std::string_view::npos) return fields;
        line.remove_prefix(comma + 1);
    }
}

// None when the tool cannot be started; its output otherwise, empty when it failed.
std::optional<std::string> run_nvidia_smi(std::string query) {
    auto output =
        platform::run_program({.program = "nvidia-smi",
                               .arguments = {std::move(query), "--format=csv,noheader,nounits"},
                               .time_limit = std::chrono::seconds(3),
                               .any_exit_status = true});
    if (output) return std::move(*output);
    // run_program's error for a program that is not there or cannot run.
    if (output.error().message().find("could not be started") != std::string::npos) {
        // The match depends on the wording of the error. If that text changes, a missing tool
        // would come back as an empty string and count as found.
        return std::nullopt;
    }
    return std::string();
}

}  // namespace

std::uint64_t parse_compute_apps_memory(std::string_view output, std::uint32_t pid) {
    std::uint64_t memory = 0;
    for_each_line(output, [&](std::string_view line) {
        const std::vector<std::string_view> fields = split_fields(line);
        if (fields.size() < 2) return true;
        const auto listed = parse_number<std::uint32_t>(fields[0]);
        const auto used = parse_number<std::uint64_t>(fields[1]);
        // Assigns rather than adds, so for one pid with lines of 100 and then 300 the result is
        // 300.
        if (listed && used && *listed == pid) memory = *used;
        return true;
    });
    return memory;
}

std::uint64_t parse_gpu_memory_used(std::string_view output) {
    std::uint64_t used = 0;
    for_each_line(output, [&](std::string_view line) {
        used = parse_number<std::uint64_t>(utf8::trim_whitespace(line)).value_or(0);
        return false;  // further lines are further GPUs
    });
    return used;
}

GpuMemory query_gpu_memory(std::span<const std::uint32_t> pids) {
    // The calls run one after the other, each with its own time limit, so a hanging tool can use
    // up both.
    const auto apps = run_nvidia_smi("--query-compute-apps=pid,used_memory");
    const auto gpu = run_nvidia_smi("--query-gpu=memory.used");
    GpuMemory memory{.process_mb = 0,
                     .total_mb = parse_gpu_memory_used(gpu.value_or("")),
                     .tool_found = apps.has_value() || gpu.has_value()};
    // The same output is scanned again for each pid. A pid given twice is counted twice.
    for (std::uint32_t pid : pids)
        memory.process_mb += parse_compute_apps_memory(apps.value_or(""), pid);
    return memory;
}

}  // namespace app_lib::perf_audit
