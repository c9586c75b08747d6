// The machine identity behind the index key: "<machine id>|<user name>", the
// machine id from /etc/machine-id (else /var/lib/dbus/machine-id) without its
// final newline, the user name from USER (else "nouser").
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "lib/error.h"

namespace app_lib::platform {

Result<std::string> machine_fingerprint();

// The same from given machine-id files (tried in order) and a user name as the
// environment gives it (null when unset).
Result<std::string> machine_fingerprint_from(std::span<const std::filesystem::path> id_files,
                                             const char* user);

}  // namespace app_lib::platform
