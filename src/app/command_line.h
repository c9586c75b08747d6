// The desktop program's command line: the performance audit and its options,
// and `--minimized`, which the sign-in entry adds so that a launch at sign-in
// never brings up a window of a program that already runs.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/error.h"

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
// The same over the running process's arguments, with the audit folder
// resolved as `resolve_audit_folder` does when it can be.
std::optional<AuditArgs> parse_audit_args();

// The audit folder as the index stores folders: absolute and canonical (a
// relative one against the working folder). Fails, naming it, when it does not
// exist or is not a folder; without a folder the arguments pass unchanged.
Result<AuditArgs> resolve_audit_folder(AuditArgs args);

// True when an argument is exactly "--minimized".
bool launched_minimized(std::span<const std::string> args);

// The running process's arguments, the program path first.
std::vector<std::string> process_arguments();

}  // namespace app_lib::app
