// A minimal MP4 file for tests: the atoms a tag reader needs for one sound
// track's duration and an iTunes-style title, and no media data; with a
// `sample_entry` (such as "drms", a copy-protected track's), the track also
// describes its sound by that one entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace app_lib::test {

void write_minimal_mp4(const std::filesystem::path& path, int duration_ms,
                       const std::optional<std::string>& title,
                       const std::string& sample_entry = {});

}  // namespace app_lib::test
