/*
 * Picks the audit options and the minimized flag out of the program's arguments. For the running
 * process, `process_arguments` feeds the span overload of `parse_audit_args`, whose result then
 * goes through `resolve_audit_folder`. Parsing itself touches neither files nor the process, so it
 * can be run on any list of arguments.
 */
#include "app/command_line.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "lib/utf8.h"

namespace app_lib::app {

std::optional<AuditArgs> parse_audit_args(std::span<const std::string> args) {
    if (std::ranges::find(args, "--perf-audit") == args.end()) return std::nullopt;
    AuditArgs audit;
    for (std::size_t i = 0; i < args.size();) {
        const bool has_value = i + 1 < args.size();
        // The value is taken whatever it looks like: `--audit-out --audit-folder x` makes
        // `--audit-folder` the output and skips `x`. An option at the very end has no value and is
        // skipped too.
        if (args[i] == "--audit-out" && has_value) {
            audit.audit_out = args[i + 1];
            i += 2;
        } else if (args[i] == "--audit-folder" && has_value) {
            audit.audit_folder = args[i + 1];
            i += 2;
        } else {
            ++i;
        }
    }
    return audit;
}

std::optional<AuditArgs> parse_audit_args() {
    auto audit = parse_audit_args(process_arguments());
    if (!audit) return std::nullopt;
    // A folder that cannot be resolved stays as it was typed, and its error is dropped here.
    if (auto resolved = resolve_audit_folder(*audit)) return *resolved;
    return audit;
}

Result<AuditArgs> resolve_audit_folder(AuditArgs args) {
    if (!args.audit_folder) return args;
    const std::string shown = utf8::path_to_display(*args.audit_folder);
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::canonical(*args.audit_folder, error);
    if (error) return fail("the audit folder {} cannot be found: {}", shown, error.message());
    if (!std::filesystem::is_directory(folder, error)) {
        return fail("the audit folder {} is not a folder", shown);
    }
    args.audit_folder = folder;
    return args;
}

bool launched_minimized(std::span<const std::string> args) {
    return std::ranges::find(args, "--minimized") != args.end();
}

std::vector<std::string> process_arguments() {
    // NUL-separated, the program path first.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(cmdline), {}};
    std::vector<std::string> args;
    for (std::size_t start = 0; start < text.size();) {
        // Without a closing NUL, `find` gives npos, which the clamp turns into the end of the
        // text. An empty argument between two NULs is kept as an empty string.
        const std::size_t end = std::min(text.find('\0', start), text.size());
        args.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

}  // namespace app_lib::app
