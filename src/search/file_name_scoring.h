// File-name match scoring for the file-name channel: how well a file's name,
// or failing that its folders, match the query's terms, on a scale where 50
// means the name holds the whole query.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/rows.h"
#include "search/records.h"

namespace app_lib::search {

// The lower-case terms of a file name without its extension, split at
// non-alphanumerics, lower-to-upper case changes and letter/digit changes.
std::vector<std::string> file_name_terms(std::string_view filename);

// `terms` and `lowered_query` are computed once per search by the caller.
std::optional<SearchResult> score_file_name(std::span<const std::string> terms,
                                            std::string_view lowered_query,
                                            const db::FileRow& file);

}  // namespace app_lib::search
