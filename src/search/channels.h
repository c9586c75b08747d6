// The search channels over one snapshot: keyword, semantic and file name.
// Each answers one hit per file, best first, at most `depth` long; the
// chunks they show are read through `texts`.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/chunk_texts.h"
#include "search/literal_answers.h"
#include "search/query_embedding_cache.h"
#include "search/query_terms.h"
#include "search/records.h"
#include "search/search_engine.h"
#include "semantic/shared_vector_store.h"

namespace app_lib::search {

// `intent` sets the category factor of each hit; `literal` grades what each
// file holds of the query.
std::vector<SearchResult> keyword_search(const SearchView& view, const ChunkTexts& texts,
                                         std::string_view query, const SearchFilters& filters,
                                         std::size_t depth, QueryIntent intent,
                                         const LiteralQuery& literal);

// Whether a type word was said in passing: `rest`, the query without it,
// has a file outside `types` whose text holds as many of its content terms
// as that of any file of the types (among the files the filters allow).
bool type_named_in_passing(const SearchView& view, const ChunkTexts& texts, std::string_view rest,
                           const SearchFilters& filters, std::span<const std::string> types);

// Falls back to the keyword channel when no embedding can be made or the
// store holds no vector.
std::vector<SearchResult> semantic_search(const SearchView& view, const ChunkTexts& texts,
                                          QueryEmbeddingCache& embeddings,
                                          const semantic::SharedVectorStore& store,
                                          std::string_view text, const SearchFilters& filters,
                                          std::size_t depth);

// Files whose names (or folders) match the query, by fusion weight, best
// first, stable; `literal` grades the words each name holds.
std::vector<FileNameHit> file_name_search(const SearchView& view, std::string_view query,
                                          const SearchFilters& filters, std::size_t depth,
                                          const LiteralQuery& literal);

}  // namespace app_lib::search
