// Launch at sign-in: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/com.quillstone.app.desktop (default
// ~/.config/autostart), whose Exec line is the quoted path of the running
// program and "--minimized". Enabling rewrites it, so it always names the
// current program; disabling removes it (a missing entry is no error).
#pragma once

#include <filesystem>
#include <string>

#include "lib/error.h"

namespace app_lib::platform {

Result<std::filesystem::path> autostart_entry_path();
// The entry's text for the program at `program`.
std::string autostart_entry(const std::filesystem::path& program);
Status set_launch_at_startup(bool enabled);

}  // namespace app_lib::platform
