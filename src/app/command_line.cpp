#include "app/command_line.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace app_lib::app {

std::optional<AuditArgs> parse_audit_args(std::span<const std::string> args) {
    if (std::ranges::find(args, "--perf-audit") == args.end()) return std::nullopt;
    AuditArgs audit;
    for (std::size_t i = 0; i < args.size();) {
        const bool has_value = i + 1 < args.size();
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
    // NUL-separated, the program path first.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(cmdline), {}};
    std::vector<std::string> args;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        args.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parse_audit_args(args);
}

}  // namespace app_lib::app
