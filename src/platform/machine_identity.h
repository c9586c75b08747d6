// The machine identity behind the derived index key: "<machine id>|<account
// name>", the machine id from /etc/machine-id (else /var/lib/dbus/machine-id)
// without its final newline, the account name from the system's user database
// (else "nouser"). Earlier versions took the name from the environment
// variable USER; that form is kept to open what they wrote.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "lib/error.h"

namespace app_lib::platform {

// With the name of the account the process runs as.
Result<std::string> machine_fingerprint();
// With USER, as earlier versions built it.
Result<std::string> legacy_machine_fingerprint();

// The same from given machine-id files (tried in order) and a user name (null
// when there is none; a name that is not UTF-8 counts as none).
Result<std::string> machine_fingerprint_from(std::span<const std::filesystem::path> id_files,
                                             const char* user);

// The name of the process's account in the user database (getpwuid_r).
std::optional<std::string> account_name();

}  // namespace app_lib::platform
