// A minimal MP4 file for tests: the atoms a tag reader needs for one sound
// track's duration and an iTunes-style title, and no media data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace app_lib::test {

void write_minimal_mp4(const std::filesystem::path& path, int duration_ms,
                       const std::optional<std::string>& title);

}  // namespace app_lib::test
