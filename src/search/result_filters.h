// What a search may return and what it pushes down: the user's filters tested
// against one file, and the recognition of build output, dependency folders
// and generated code by path. Pure functions, run for every candidate file.
#pragma once

#include <string_view>

#include "search/records.h"
#include "search/snapshot_files.h"

namespace app_lib::search {

// True when the file passes every filter that is set.
bool file_matches_filters(const SnapshotFile& file, const SearchFilters& filters);

// True for build output, dependency folders and minified or generated files.
bool is_noise_path(std::string_view path, std::string_view filename);

}  // namespace app_lib::search
