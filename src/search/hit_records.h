// Result assembly: the snippet of a chunk around the query's terms, and the
// SearchResult records that every channel builds from its raw hits (a scored
// chunk, a vector hit, a file-name candidate), plus the category factor of a
// file under the query's intent and the relevance label of a score. Pure
// functions over the search's file rows and the chunks it read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/rows.h"
#include "db/search_index_queries.h"
#include "search/query_terms.h"
#include "search/records.h"
#include "search/snapshot_files.h"
#include "semantic/vector_store/similarity_search.h"

namespace app_lib::search {

using semantic::vector_store::VectorHit;

// Every caller cuts snippets of this many bytes.
inline constexpr std::size_t kSnippetBytes = 150;

// Lookups into the snapshots by id; the rows stay owned by the snapshots.
using ChunksById = std::unordered_map<std::int64_t, const db::ChunkView*>;

// The file of a hit when the snapshot holds it and it passes the filters.
const SnapshotFile* matching_file(const SnapshotFiles& files, std::int64_t file_id,
                                  const SearchFilters& filters);

enum class FileCategory { image, document, code, media, other };

// The category of a lower-cased extension without the dot.
FileCategory file_category(std::string_view extension);

// The factor by which a file's category is raised or lowered under an intent.
double category_intent_boost(std::string_view lowered_extension, QueryIntent intent);

// The relevance of a score against the best of its list.
Relevance relevance_label(double score, double best_score);

// The piece of at most about `max_bytes` bytes of `text` that shows the
// query's terms best, cut at character boundaries.
std::string make_snippet(std::string_view text, std::string_view query, std::size_t max_bytes);

// The hit of a chunk of `file` that the keyword channel scored.
SearchResult keyword_hit_result(const SnapshotFile& file, const db::ChunkView& chunk,
                                QueryIntent intent, std::string_view query, double score);

// The hit of one vector, of a chunk of `file`.
SearchResult semantic_hit_result(const SnapshotFile& file, const db::ChunkView& chunk,
                                 std::string_view query, const VectorHit& hit);

// A file found by its name, path or an exact phrase, with its score.
struct NameCandidate {
    const SnapshotFile* file = nullptr;
    std::int64_t file_id = 0;
    double score = 0.0;
};

// Appends one hit per candidate, in candidate order. A file with a chunk in
// `exact_chunks` shows that chunk; any other shows its path.
void name_hit_result(std::span<const NameCandidate> candidates, const ChunksById& exact_chunks,
                     std::string_view query, std::vector<SearchResult>& out);

}  // namespace app_lib::search
