/*
 * Ranks chunks for a query by its words or by its embedding and turns them into at most `depth`
 * files, and ranks files by their names. The keyword path prepares the query from the index's term
 * statistics, walks the ranked chunks through a callback and stops once enough hits are held. The
 * semantic path asks the vector store first, then checks each hit against the snapshot, and gives
 * way to the keyword path when it has nothing to ask with or to search in.
 */
#include "search/channels.h"

#include <algorithm>
#include <bit>
#include <unordered_set>

#include "lib/utf8.h"
#include "search/file_name_scoring.h"
#include "search/grouping.h"
#include "search/keyword_ranking.h"
#include "search/keyword_scoring.h"
#include "search/literal_answers.h"
#include "search/query_terms.h"
#include "search/result_filters.h"
#include "search/text_classes.h"
#include "search/vector_search.h"

namespace app_lib::search {
namespace {

constexpr std::size_t kFamilyCap = 3;
constexpr std::size_t kFuzzyDocumentLimit = 400;
// The best keyword chunks that show how well files of a type, and the
// others, answer a query's other words.
constexpr std::size_t kTypeCoverageChunks = 200;

std::vector<SearchResult> per_file(const std::vector<SearchResult>& hits, std::size_t depth) {
    // Capped before it is cut, so that files dropped by the family cap leave their places to the
    // next ones and do not shorten the answer.
    std::vector<SearchResult> grouped = cap_per_name_family(group_hits_by_file(hits), kFamilyCap);
    if (grouped.size() > depth) grouped.resize(depth);
    return grouped;
}

bool narrows_the_vector_search(const SearchFilters& filters) {
    return !filters.file_types.empty() || filters.scope || !filters.scopes.empty() ||
           !filters.file_ids.empty();
}

// What the keyword channel scores a query with.
struct PreparedKeywordQuery {
    TermStats stats;
    KeywordQuery query;
};

std::optional<PreparedKeywordQuery> prepare_keyword_query(const Bm25Index& index,
                                                          std::string_view query) {
    std::vector<std::string> terms = split_terms(query);
    // A trimmed query under three bytes, one with no terms and an empty index all give no query,
    // which the callers must test for.
    if (terms.empty() || text::trim(query).size() < 3 || index.doc_count() == 0)
        return std::nullopt;
    PreparedKeywordQuery prepared;
    prepared.stats = index.term_stats(terms);
    // Fuzzy matching is turned on only while the count of documents with any of the terms stays
    // below 400.
    const bool fuzzy =
        index.count_documents_with_any(terms, kFuzzyDocumentLimit) < kFuzzyDocumentLimit;
    // The terms are moved away here, so the statistics and the count above have to be taken first.
    prepared.query = make_keyword_query(std::move(terms), prepared.stats,
                                        utf8::to_lower(phrase_text(query)), fuzzy);
    return prepared;
}

}  // namespace

std::vector<SearchResult> keyword_search(const SearchView& view, const ChunkTexts& texts,
                                         std::string_view query, const SearchFilters& filters,
                                         std::size_t depth, QueryIntent intent,
                                         const LiteralQuery& literal) {
    const Bm25Index& index = *view.index;
    const std::optional<PreparedKeywordQuery> prepared = prepare_keyword_query(index, query);
    if (depth == 0 || !prepared) return {};
    std::vector<SearchResult> hits;
    // Several chunks may fall to one file, so more hits than files are gathered: a depth of 10
    // stops the walk at 30 hits, which may still group into fewer than 10 files.
    const std::size_t wanted = 3 * depth;
    rank_keyword_chunks(
        prepared->query, texts, &index, filters.cancel_flag, [&](const ScoredChunk& scored) {
            const SnapshotFile* file =
                matching_file(view.rows->files, index.file_id(scored.position), filters);
            // True goes on to the next chunk; one passed over here does not count towards the
            // wanted hits.
            if (!file) return true;
            const ChunkView* chunk = texts.chunk(scored.position);
            if (!chunk) return true;
            SearchResult hit = keyword_hit_result(*file, *chunk, intent, query, scored.score);
            hit.literal = literal.chunk_match(scored.position, chunk->text);
            hits.push_back(std::move(hit));
            return hits.size() < wanted;
        });
    std::vector<SearchResult> files = per_file(hits, depth);
    // A file's chunks may hold the query's words between them.
    for (SearchResult& file : files) literal.grade(file.literal);
    return files;
}

bool type_named_in_passing(const SearchView& view, const ChunkTexts& texts, std::string_view rest,
                           const SearchFilters& filters, std::span<const std::string> types) {
    const Bm25Index& index = *view.index;
    const std::optional<PreparedKeywordQuery> prepared = prepare_keyword_query(index, rest);
    // With nothing left to score, the type word counts as said in passing.
    if (!prepared) return true;
    const LiteralQuery literal = LiteralQuery::of(index, rest);
    std::size_t typed = 0, other = 0, visited = 0;
    rank_keyword_chunks(
        prepared->query, texts, &index, filters.cancel_flag, [&](const ScoredChunk& scored) {
            const SnapshotFile* file =
                matching_file(view.rows->files, index.file_id(scored.position), filters);
            if (!file) return true;
            // Only the file's side is lowered, so `types` has to come in lower case.
            const std::string extension = utf8::to_lower(file->extension);
            // The reference picks which of the two maxima this chunk may raise. If the best chunk
            // of the types holds 2 words and the best of the others 3, or 2 as well, the answer is
            // true; with no chunk at all it is 0 against 0, and true too.
            std::size_t& best = std::ranges::find(types, extension) != types.end() ? typed : other;
            // With the index, the words held are read from the chunk's terms.
            const auto held = static_cast<std::size_t>(
                std::popcount(literal.chunk_match(scored.position, {}).terms));
            best = std::max(best, held);
            return ++visited < kTypeCoverageChunks;
        });
    return other >= typed;
}

std::vector<SearchResult> semantic_search(const SearchView& view, const ChunkTexts& texts,
                                          QueryEmbeddingCache& embeddings,
                                          const semantic::SharedVectorStore& store,
                                          std::string_view text, const SearchFilters& filters,
                                          std::size_t depth) {
    const auto keywords_instead = [&] {
        return keyword_search(view, texts, text, filters, depth, classify_query_intent(text),
                              LiteralQuery::of(*view.index, text));
    };
    const std::optional<std::vector<float>> embedding = embeddings.get_query_embedding(text);
    if (!embedding) return keywords_instead();

    std::unordered_set<std::int64_t> allowed;
    const bool narrowed = narrows_the_vector_search(filters);
    // Worked out beforehand, so that the vector search can keep to the allowed files. The pointer
    // handed over is null without such a filter, while a filter that matches no file still hands
    // over its empty set.
    if (narrowed) {
        for (const SnapshotFile& file : view.rows->files)
            if (file_matches_filters(file, filters)) allowed.insert(file.id);
    }
    bool store_empty = false;
    // Emptiness is noted within the same read as the search, and the keyword search is started
    // only after the read has returned.
    const std::vector<VectorHit> vector_hits =
        store.read([&](const semantic::vector_store::VectorStore& vectors) {
            store_empty = vectors.empty();
            if (store_empty) return std::vector<VectorHit>{};
            return search_vectors_in_files(vectors, *embedding, 2 * depth,
                                           narrowed ? &allowed : nullptr);
        });
    if (store_empty) return keywords_instead();

    std::vector<SearchResult> hits;
    for (const VectorHit& vector_hit : vector_hits) {
        // Filters which did not narrow the vector search are applied here, so the 2 * depth hits
        // asked for can shrink.
        const SnapshotFile* file = matching_file(view.rows->files, vector_hit.file_id, filters);
        if (!file) continue;
        // A chunk the snapshot does not hold is not shown, whatever its vector says.
        const std::optional<std::size_t> position = view.index->position_of(vector_hit.chunk_id);
        if (!position) continue;
        if (const ChunkView* chunk = texts.chunk(*position))
            hits.push_back(semantic_hit_result(*file, *chunk, text, vector_hit));
    }
    sort_by_score(hits);
    return per_file(hits, depth);
}

std::vector<FileNameHit> file_name_search(const SearchView& view, std::string_view query,
                                          const SearchFilters& filters, std::size_t depth,
                                          const LiteralQuery& literal) {
    const FileNameQuery name_query =
        file_name_query(query, satisfied_type_words(query, filters.file_types), &literal);
    if (depth == 0 || name_query.terms.empty()) return {};
    const FileNameIndex& index = view.rows->name_index;
    std::vector<FileNameHit> hits =
        best_file_name_hits(view.rows->files.all(), index, name_query,
                            file_name_candidates(name_query, index), filters, depth);
    // Graded after the cut to `depth`, so only the names handed back are graded.
    for (FileNameHit& hit : hits) literal.grade(hit.record.literal);
    return hits;
}

}  // namespace app_lib::search
