// The application data folder: `com.quillstone.app` inside $APPDATA when that
// variable is set (tests and the console programs use it), else inside
// $XDG_DATA_HOME (default ~/.local/share). One resolver for every program.
#pragma once

#include <filesystem>

#include "lib/error.h"

namespace app_lib::platform {

inline constexpr const char* kAppIdentifier = "com.quillstone.app";

Result<std::filesystem::path> resolve_app_data_dir();

// Resolves the folder, creates it (with its parents) when missing, and makes
// it private: the folder 0700 and nothing inside readable by other accounts
// (which also tightens what earlier versions left readable).
Result<std::filesystem::path> ensure_app_data_dir();

}  // namespace app_lib::platform
