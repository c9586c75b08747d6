/*
 * Reads memory, processor and process figures from the text of /proc files, tests for a usable
 * CUDA device and turns the results into a profile name. The parse functions work on text alone,
 * and the read functions feed them the live files. probe_machine_size joins those readers with the
 * device test, and recommended_profile judges the figures it returns. The functions here keep no
 * state, so each call reads or probes again.
 */
#include "platform/hardware.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "lib/utf8.h"
#include "platform/child_process.h"
#include "platform/cuda_probe.h"

namespace app_lib::platform {

namespace {

// "Key: value" lines; `visit` gets the trimmed key and value of each.
template <typename Visit>
void for_each_field(std::string_view text, Visit&& visit) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline takes the rest of the text, and the empty remainder then
        // ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Only the first colon splits the line, so a value may hold colons itself.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            // Lines without a colon are still visited, with an empty value; a blank line gives an
            // empty key too.
            visit(utf8::trim_whitespace(line), std::string_view());
            continue;
        }
        visit(utf8::trim_whitespace(line.substr(0, colon)),
              utf8::trim_whitespace(line.substr(colon + 1)));
    }
}

// Stops at the first character that is not a digit: "2048 kB" gives 2048, and text that starts
// with no digit gives 0.
std::uint64_t leading_number(std::string_view value) {
    std::uint64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number;
}

// The whitespace-separated fields of a line.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        // The last field has no blank after it; the search then gives npos, which min cuts to the
        // line's length.
        const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

// Stricter than leading_number: the whole text must be digits that fit 64 bits, so "12a", "-1" and
// empty text give none.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Streams to the end of the file because files under /proc report no useful size. A file that
// cannot be opened gives empty text, which the parsers read as nothing listed.
std::string read_text(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

MemoryInfo parse_meminfo(std::string_view text) {
    MemoryInfo memory;
    for_each_field(text, [&](std::string_view key, std::string_view value) {
        // The kernel writes these in kB (KiB).
        if (key == "MemTotal") memory.total_bytes = leading_number(value) * 1024;
        if (key == "MemAvailable") memory.available_bytes = leading_number(value) * 1024;
    });
    return memory;
}

ProcessorInfo parse_cpuinfo(std::string_view text) {
    ProcessorInfo info;
    // Threads of one core repeat the same pair and count once, while equal core ids in two
    // packages stay apart. Two packages of 4 cores with 2 threads each list 16 processors but
    // leave 8 pairs.
    std::set<std::pair<std::string, std::string>> cores;
    std::string package;
    for_each_field(text, [&](std::string_view key, std::string_view value) {
        if (key == "processor") ++info.logical_cores;
        if (key == "model name" && info.model.empty()) info.model = value;
        // The kernel lists "physical id" before "core id" in each processor's block, so `package`
        // belongs to the same processor when the pair is stored.
        if (key == "physical id") package = value;
        if (key == "core id") cores.emplace(package, value);
    });
    info.physical_cores = cores.empty() ? info.logical_cores : static_cast<unsigned>(cores.size());
    return info;
}

MemoryInfo read_memory_info() {
    return parse_meminfo(read_text("/proc/meminfo"));
}

ProcessorInfo read_processor_info() {
    ProcessorInfo info = parse_cpuinfo(read_text("/proc/cpuinfo"));
    if (info.logical_cores == 0) {
        // The library may report 0 as well when it cannot tell, so callers can still see 0 cores.
        info.logical_cores = std::thread::hardware_concurrency();
        info.physical_cores = info.logical_cores;
    }
    return info;
}

std::optional<std::uint64_t> parse_process_cpu_ticks(std::string_view pid_stat) {
    // The command name in parentheses may hold blanks and parentheses itself.
    const std::size_t name_end = pid_stat.rfind(')');
    if (name_end == std::string_view::npos) return std::nullopt;
    const std::vector<std::string_view> fields = split_fields(pid_stat.substr(name_end + 1));
    // From the state (field 3): utime is field 14, stime field 15.
    constexpr std::size_t kUserTime = 14 - 3;
    // The user time is at index 11 and the system time at 12, so at least 13 fields must follow
    // the name.
    if (fields.size() <= kUserTime + 1) return std::nullopt;
    const auto user = whole_number(fields[kUserTime]);
    const auto system = whole_number(fields[kUserTime + 1]);
    if (!user || !system) return std::nullopt;
    return *user + *system;
}

std::uint64_t parse_resident_bytes(std::string_view pid_status) {
    std::uint64_t bytes = 0;
    for_each_field(pid_status, [&](std::string_view key, std::string_view value) {
        // For example, "VmRSS: 2048 kB" gives 2097152 bytes.
        if (key == "VmRSS") bytes = leading_number(value) * 1024;  // kB
    });
    return bytes;
}

std::uint32_t own_process_id() {
    return static_cast<std::uint32_t>(::getpid());
}

bool nvidia_smi_lists_gpu() {
    // A run that failed holds no output, so the result is tested before its text is searched.
    auto listed = run_program({.program = "nvidia-smi", .arguments = {"--list-gpus"}});
    return listed && listed->find("GPU") != std::string::npos;
}

Status open_cuda_device() {
    auto count = platform::probe_cuda_device_count();
    // The three outcomes are kept apart: a device, a working driver that sees none, and a failed
    // probe. Only the last one starts nvidia-smi, to tell whether a GPU is there in spite of the
    // failure.
    if (count && *count > 0) return {};
    if (count) return fail("no device: the CUDA driver reports no CUDA-capable device");
    if (nvidia_smi_lists_gpu()) {
        // The probe's own text may say "not found", which would read as no GPU.
        return fail("nvidia-smi lists a GPU, but the CUDA driver library cannot be used");
    }
    return fail(count.error());
}

MachineSize probe_machine_size() {
    return MachineSize{
        .total_memory_bytes = read_memory_info().total_bytes,
        .logical_processors = read_processor_info().logical_cores,
        .gpu_available = open_cuda_device().has_value(),
    };
}

std::string_view recommended_profile(const MachineSize& machine) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    // With a GPU the processor count plays no part: 12 GiB and 2 processors give "balanced" here,
    // but "lite" without the GPU. Both memory limits are inclusive.
    if (machine.gpu_available) return machine.total_memory_bytes >= 16 * kGiB ? "max" : "balanced";
    if (machine.total_memory_bytes >= 8 * kGiB && machine.logical_processors >= 4) {
        return "balanced";
    }
    return "lite";
}

}  // namespace app_lib::platform
