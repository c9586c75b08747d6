// The search engine's state: the query-embedding cache and the model slots,
// the handles of the database and both vector stores, and the search cache (a
// snapshot of all chunk and file rows with its lookup maps and keyword
// index). Fills load and build without the engine's lock and swap the result
// in under it, so a search during a fill answers from the previous snapshot; a
// generation counter makes a fill that overlapped an invalidation install
// nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "index_queue/index_changed.h"
#include "indexer/media_models.h"
#include "indexer/shared_vector_store.h"
#include "indexer/text_embedder.h"
#include "search/channel_thread.h"
#include "search/file_name_scoring.h"
#include "search/fusion.h"
#include "search/hit_records.h"
#include "search/keyword_index.h"
#include "search/query_embedding_cache.h"
#include "search/records.h"

namespace app_lib::search {

// The text side of the image-text model. An image embedder without it gives
// no image channel.
class ImageQueryEmbedder {
  public:
    virtual ~ImageQueryEmbedder() = default;
    virtual Result<std::vector<float>> embed_query_text(std::string_view text) = 0;
};

// One installed snapshot: the rows and the maps derived from them, built once
// per snapshot rather than per query.
struct SnapshotRows {
    std::shared_ptr<const std::vector<db::ChunkRow>> chunks;
    std::shared_ptr<const std::vector<db::FileRow>> files;
    FilesById files_by_id;
    ChunksById chunks_by_id;
    FileNameIndex name_index;
};
std::shared_ptr<const SnapshotRows> make_snapshot_rows(
    std::shared_ptr<const std::vector<db::ChunkRow>> chunks,
    std::shared_ptr<const std::vector<db::FileRow>> files);

struct KeywordIndexStats {
    std::uint64_t documents = 0;
    double average_length = 0.0;
    std::uint64_t distinct_terms = 0;
};

// What one search reads; a search keeps it to its end even when a fill
// replaces the engine's own references meanwhile.
struct SearchView {
    std::shared_ptr<const SnapshotRows> rows;
    std::shared_ptr<const Bm25Index> index;  // built from exactly `rows->chunks`, or none
};

// How long one search waited for the engine and then ran under it, and the
// share of the channels of a hybrid search (zero for a channel that did not run).
struct SearchTimings {
    std::chrono::steady_clock::duration lock{};
    std::chrono::steady_clock::duration search{};
    std::chrono::steady_clock::duration keyword{};
    std::chrono::steady_clock::duration file_name{};
    std::chrono::steady_clock::duration semantic{};
};

class SearchEngine {
  public:
    SearchEngine(std::shared_ptr<db::Database> db,
                 std::shared_ptr<indexer::SharedVectorStore> vector_store,
                 std::shared_ptr<indexer::SharedVectorStore> clip_vector_store);

    // Queries are embedded with this model from now on; the query cache is emptied.
    void reset_query_embedder(std::shared_ptr<indexer::TextEmbedder> embedder);
    void set_image_embedder(std::shared_ptr<indexer::ImageEmbedder> embedder);

    // What is installed now.
    bool has_query_embedder();
    std::optional<KeywordIndexStats> keyword_index_stats();

    std::uint64_t cache_generation();
    // Drops the snapshots and the index; fills begun before install nothing.
    void invalidate_search_cache();
    // Installs the rows unless the generation moved on since `generation`.
    void install_search_snapshot(std::shared_ptr<const std::vector<db::ChunkRow>> chunks,
                                 std::shared_ptr<const std::vector<db::FileRow>> files,
                                 std::uint64_t generation);
    // Blocking, without the engine's lock: builds the keyword index over the
    // chunks, then installs it when those chunks are still the installed
    // snapshot of the same generation.
    Result<KeywordIndexStats> build_keyword_index(
        std::shared_ptr<const std::vector<db::ChunkRow>> chunks, std::uint64_t generation);
    // Reloads the rows and rebuilds the index off the lock, then swaps both in.
    // An empty database installs empty snapshots. Fills run one at a time.
    Result<KeywordIndexStats> refresh_search_cache();

    // The whole search of one query: mode dispatch, the channels, fusion. A
    // type word of the query restricts it to that type unless the caller chose
    // types or switched that off; when nothing then matches the query's words,
    // the search runs again without it. A search whose cancel flag is set by
    // the time it holds the engine answers no hits.
    Result<std::vector<SearchResult>> search(std::string_view query, SearchFilters filters,
                                             std::size_t limit, SearchTimings* timings = nullptr);

  private:
    // `intent` ranks the hybrid fusion. `matched`: whether a file matched the
    // query's words (or, through the image channel, its picture); a hybrid
    // search's nearest vectors do not count, since they always answer.
    Result<std::vector<SearchResult>> search_locked(std::string_view trimmed,
                                                    const SearchFilters& filters,
                                                    QueryIntent intent, std::size_t limit,
                                                    SearchTimings* timings, bool& matched);
    Result<SearchView> view_locked();
    // The image channel's nearest images to the query's text, or none
    // without an image model (its failures make it contribute nothing).
    std::vector<ImageHit> image_channel_hits(std::string_view query, std::size_t depth);

    std::shared_ptr<db::Database> db_;
    std::shared_ptr<indexer::SharedVectorStore> vector_store_;
    std::shared_ptr<indexer::SharedVectorStore> clip_vector_store_;

    std::mutex fill_mutex_;  // taken before mutex_, never inside it
    std::mutex mutex_;       // a search holds it throughout; fills only to swap
    QueryEmbeddingCache query_cache_;
    std::shared_ptr<ImageQueryEmbedder> image_embedder_;
    std::uint64_t generation_ = 0;
    SearchView cache_;
    ChannelThread channel_thread_;  // the semantic channel of hybrid searches
};

// Index changes (a folder run, the watcher, the sweep) refresh the engine's
// cache; failures are logged.
void connect_index_changed(index_queue::IndexChangedHook& hook, std::weak_ptr<SearchEngine> engine);

}  // namespace app_lib::search
