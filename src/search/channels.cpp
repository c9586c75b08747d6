#include "search/channels.h"

#include <algorithm>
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
    const Bm25Index* index = nullptr;  // describing the snapshot's chunks, when usable
    TermStats stats;
    KeywordQuery query;
};

std::optional<PreparedKeywordQuery> prepare_keyword_query(const SearchView& view,
                                                          std::string_view query) {
    std::vector<std::string> terms = split_terms(query);
    if (terms.empty() || text::trim(query).size() < 3) return std::nullopt;
    PreparedKeywordQuery prepared;
    prepared.index = view.index && view.index->doc_count() > 0 ? view.index.get() : nullptr;
    const Bm25Index* index = prepared.index;
    prepared.stats =
        index ? index->term_stats(terms) : keyword_term_stats(*view.rows->chunks, terms);
    const bool fuzzy =
        index ? index->count_documents_with_any(terms, kFuzzyDocumentLimit) < kFuzzyDocumentLimit
              : true;
    prepared.query = make_keyword_query(std::move(terms), prepared.stats,
                                        utf8::to_lower(phrase_text(query)), fuzzy);
    return prepared;
}

}  // namespace

std::vector<SearchResult> keyword_search(const SearchView& view, std::string_view query,
                                         const SearchFilters& filters, std::size_t depth,
                                         QueryIntent intent) {
    const std::optional<PreparedKeywordQuery> prepared = prepare_keyword_query(view, query);
    if (depth == 0 || !prepared) return {};
    const std::vector<db::ChunkRow>& chunks = *view.rows->chunks;
    const QueryCoverage coverage(prepared->query, prepared->stats, prepared->index);
    std::vector<SearchResult> hits;
    const std::size_t wanted = 3 * depth;
    rank_keyword_chunks(prepared->query, chunks, prepared->index, filters.cancel_flag,
                        [&](const ScoredChunk& scored) {
                            auto hit =
                                keyword_hit_result(chunks, view.rows->files_by_id, filters, intent,
                                                   query, scored.position, scored.score);
                            if (!hit) return true;
                            hit->literal_rank = coverage.literal_rank(scored.position,
                                                                      chunks[scored.position].text);
                            hits.push_back(std::move(*hit));
                            return hits.size() < wanted;
                        });
    return per_file(hits, depth);
}

bool type_named_in_passing(const SearchView& view, std::string_view rest,
                           const SearchFilters& filters, std::span<const std::string> types) {
    const std::optional<PreparedKeywordQuery> prepared = prepare_keyword_query(view, rest);
    if (!prepared) return true;
    const std::vector<db::ChunkRow>& chunks = *view.rows->chunks;
    const QueryCoverage coverage(prepared->query, prepared->stats, prepared->index);
    std::size_t typed = 0, other = 0, visited = 0;
    rank_keyword_chunks(prepared->query, chunks, prepared->index, filters.cancel_flag,
                        [&](const ScoredChunk& scored) {
                            const db::ChunkRow& chunk = chunks[scored.position];
                            const auto file = view.rows->files_by_id.find(chunk.file_id);
                            if (file == view.rows->files_by_id.end() ||
                                !file_matches_filters(*file->second, filters))
                                return true;
                            const std::string extension = utf8::to_lower(file->second->extension);
                            std::size_t& best =
                                std::ranges::find(types, extension) != types.end() ? typed : other;
                            best = std::max(best, coverage.terms_held(scored.position, chunk.text));
                            return ++visited < kTypeCoverageChunks;
                        });
    return other >= typed;
}

std::vector<SearchResult> semantic_search(const SearchView& view, QueryEmbeddingCache& embeddings,
                                          const semantic::SharedVectorStore& store,
                                          std::string_view text, const SearchFilters& filters,
                                          std::size_t depth) {
    const std::optional<std::vector<float>> embedding = embeddings.get_query_embedding(text);
    if (!embedding) return keyword_search(view, text, filters, depth, classify_query_intent(text));

    std::unordered_set<std::int64_t> allowed;
    const bool narrowed = narrows_the_vector_search(filters);
    if (narrowed) {
        for (const db::FileRow& file : *view.rows->files)
            if (file_matches_filters(file, filters)) allowed.insert(file.id);
    }
    bool store_empty = false;
    const std::vector<VectorHit> vector_hits =
        store.read([&](const semantic::vector_store::VectorStore& vectors) {
            store_empty = vectors.empty();
            if (store_empty) return std::vector<VectorHit>{};
            return search_vectors_in_files(vectors, *embedding, 2 * depth,
                                           narrowed ? &allowed : nullptr);
        });
    if (store_empty) return keyword_search(view, text, filters, depth, classify_query_intent(text));

    std::vector<SearchResult> hits;
    for (const VectorHit& vector_hit : vector_hits) {
        if (auto hit = semantic_hit_result(view.rows->files_by_id, view.rows->chunks_by_id, filters,
                                           text, vector_hit))
            hits.push_back(std::move(*hit));
    }
    sort_by_score(hits);
    return per_file(hits, depth);
}

std::vector<FileNameHit> file_name_search(const SearchView& view, std::string_view query,
                                          const SearchFilters& filters, std::size_t depth) {
    const FileNameQuery name_query =
        file_name_query(query, satisfied_type_words(query, filters.file_types));
    if (depth == 0 || name_query.terms.empty()) return {};
    const FileNameIndex& index = view.rows->name_index;
    return best_file_name_hits(*view.rows->files, index, name_query,
                               file_name_candidates(name_query, index), filters, depth);
}

}  // namespace app_lib::search
