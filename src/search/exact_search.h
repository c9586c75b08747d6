// The search mode "exact": the files whose name, path or chunk text holds the
// query as a plain substring, ignoring case, ranked by how strongly the name
// matches plus how often the query occurs in their chunks. It scans the
// engine's snapshot; no index and no model take part.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "search/records.h"
#include "search/search_engine.h"

namespace app_lib::search {

// `query` is trimmed; `filters` already carry the automatic type filter.
std::vector<SearchResult> exact_search(const SnapshotRows& rows, std::string_view query,
                                       const SearchFilters& filters, std::size_t limit);

}  // namespace app_lib::search
