// The desktop program's command line: it only asks for the performance audit.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace app_lib::app {

struct AuditArgs {
    std::optional<std::filesystem::path> audit_out;
    std::optional<std::filesystem::path> audit_folder;

    friend bool operator==(const AuditArgs&, const AuditArgs&) = default;
};

// Nothing unless an argument is exactly "--perf-audit"; then "--audit-out" and
// "--audit-folder" each take the next argument (a later one replaces an
// earlier one). Options match whole and case-sensitively. `args` starts with
// the program path.
std::optional<AuditArgs> parse_audit_args(std::span<const std::string> args);
// The same over the running process's arguments.
std::optional<AuditArgs> parse_audit_args();

}  // namespace app_lib::app
