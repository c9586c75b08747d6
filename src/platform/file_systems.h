// Facts about a place on the disk that decide whether it may be indexed: the
// kind of file system it lies on and the user's home folder. Used by the
// folder registration commands.
#pragma once

#include <filesystem>
#include <optional>

namespace app_lib::platform {

// True when the nearest existing folder at or above `path` lies on a file
// system the kernel makes up (proc, sysfs, devpts, cgroups, debugfs, tracefs
// and their kind), whose entries are the kernel's state rather than files.
bool on_pseudo_file_system(const std::filesystem::path& path);

// The user's home folder: $HOME when it is absolute, else the account's.
std::optional<std::filesystem::path> home_folder();

}  // namespace app_lib::platform
