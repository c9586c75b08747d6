// The search mode "exact": the files whose name, path or chunk text holds the
// query as a plain substring, ignoring case, ranked by how strongly the name
// matches plus how often the query occurs in their chunks. The keyword index
// narrows the chunks to read to those whose terms could hold the query; their
// texts are read and searched; no model takes part.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "search/chunk_texts.h"
#include "search/keyword_index.h"
#include "search/records.h"
#include "search/search_engine.h"

namespace app_lib::search {

// `query` is trimmed; `filters` already carry the automatic type filter.
std::vector<SearchResult> exact_search(const SearchView& view, const ChunkTexts& texts,
                                       std::string_view query, const SearchFilters& filters,
                                       std::size_t limit);

// The documents whose lower-cased text may hold `lowered` (ascending), from
// the terms that each run of word characters of it must be, begin, end or be
// part of; nothing when no run of it says anything (every document may).
std::optional<std::vector<std::size_t>> exact_candidates(const Bm25Index& index,
                                                         std::string_view lowered);

}  // namespace app_lib::search
