// Renaming that never replaces: a file that appears at the target between a
// caller's check and the rename is left alone.
#pragma once

#include <filesystem>

#include "lib/error.h"

namespace app_lib::platform {

// True once renamed; false, with nothing changed, when something exists at
// `to`; the system's error otherwise.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace app_lib::platform
