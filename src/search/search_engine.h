// The search engine's state: the query-embedding cache and the model slots,
// the handles of the database and both vector stores, and the search cache (a
// snapshot of all chunk and file rows with its lookup maps and keyword
// index). Fills load and build without the engine's lock and swap the result
// in under it, so a search during a fill answers from the previous snapshot; a
// generation counter makes a fill that overlapped an invalidation install
// nothing. Changes of single files (the watcher, the sweep) are laid over the
// snapshot in moments, keeping its keyword index; a compaction later folds
// them into new rows and a new index, off the lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/database.h"
#include "db/index_changed.h"
#include "lib/runtime.h"
#include "search/channel_thread.h"
#include "search/file_name_scoring.h"
#include "search/fusion.h"
#include "search/hit_records.h"
#include "search/keyword_index.h"
#include "search/query_embedding_cache.h"
#include "search/records.h"
#include "semantic/media_models.h"
#include "semantic/shared_vector_store.h"
#include "semantic/text_embedder.h"

namespace app_lib::search {

// One installed snapshot: the rows and the maps derived from them, built once
// per snapshot rather than per query.
struct SnapshotRows {
    // The rows the keyword index describes; chunks of files that are gone or
    // changed since stay here until a compaction, unreachable: their file ids
    // are no longer in `files`.
    std::shared_ptr<const std::vector<db::ChunkRow>> chunks;
    std::shared_ptr<const std::vector<db::FileRow>> files;
    FilesById files_by_id;
    ChunksById chunks_by_id;  // also over `added_chunks`
    FileNameIndex name_index;
    // The chunks of files changed since `chunks` was read: found through the
    // file-name and semantic channels at once, by keyword after a compaction.
    std::shared_ptr<const std::vector<db::ChunkRow>> added_chunks;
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
                 std::shared_ptr<semantic::SharedVectorStore> vector_store,
                 std::shared_ptr<semantic::SharedVectorStore> clip_vector_store);

    // Queries are embedded with this model from now on; the query cache is emptied.
    void reset_query_embedder(std::shared_ptr<semantic::TextEmbedder> embedder);
    void set_image_embedder(std::shared_ptr<semantic::ImageEmbedder> embedder);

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
    // An empty database installs empty snapshots. Fills and compactions run one
    // at a time; files refreshed meanwhile are laid over the result again.
    Result<KeywordIndexStats> refresh_search_cache();
    // The same at start-up: the rows go in first, so that searches run while
    // the index is built, and `rows_installed` hears their numbers (chunks,
    // files). Nothing, and nothing installed, when the database has no chunk.
    Result<std::optional<KeywordIndexStats>> warm_search_cache(
        const std::function<void(std::size_t, std::size_t)>& rows_installed = {});
    // Reads these files' rows again (a path without a row: the file is gone)
    // and lays them over the installed snapshot, whose keyword index stays.
    // Short: a few reads and a copy of the lookup maps. Nothing cached: nothing to do.
    Status refresh_files(std::span<const std::string> paths);
    // Whether files refreshed since the keyword index was built wait for it.
    bool has_uncompacted_files();
    // Folds the refreshed files into the snapshot's rows and rebuilds the
    // keyword index over them, off the lock; nothing when no file waits.
    Result<std::optional<KeywordIndexStats>> compact_search_cache();

    // The whole search of one query: mode dispatch, the channels, fusion. A
    // type word of the query restricts it to that type, unless the caller
    // chose types or switched that off, or the type word was said in passing
    // among other words (a file of another type answers them as well); when
    // nothing of the type then matches, the search runs again without it. A
    // search whose cancel flag is set by the time it holds the engine answers
    // no hits.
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

    // The view installed now, read under the lock.
    SearchView installed_view();
    // Starts recording the files refreshed from now on; under update_mutex_.
    std::uint64_t begin_tracked_fill();
    // Lays the files refreshed since begin_tracked_fill over `rows`, installs
    // them with `index` unless the generation moved on, and ends the recording.
    // Under update_mutex_; false when stale.
    // `rows` becomes what was installed (with the refreshed files laid over).
    Result<bool> install_tracked(std::shared_ptr<const SnapshotRows>& rows,
                                 std::shared_ptr<const Bm25Index> index, std::uint64_t generation);
    Result<std::shared_ptr<const SnapshotRows>> overlay_files(
        const std::shared_ptr<const SnapshotRows>& rows,
        const std::unordered_set<std::string>& paths);
    Result<std::optional<KeywordIndexStats>> fill(
        bool rows_first, bool install_when_empty,
        const std::function<void(std::size_t, std::size_t)>& rows_installed);

    std::shared_ptr<db::Database> db_;
    std::shared_ptr<semantic::SharedVectorStore> vector_store_;
    std::shared_ptr<semantic::SharedVectorStore> clip_vector_store_;

    std::mutex fill_mutex_;    // full fills and compactions; taken first
    std::mutex update_mutex_;  // file refreshes and the installs of fills; then this
    std::mutex mutex_;         // a search holds it throughout; installs only to swap
    // Files refreshed while the fill under fill_mutex_ runs; under update_mutex_.
    bool tracking_ = false;
    std::unordered_set<std::string> refreshed_during_fill_;
    QueryEmbeddingCache query_cache_;
    std::shared_ptr<semantic::ImageQueryEmbedder> image_embedder_;
    std::uint64_t generation_ = 0;
    SearchView cache_;
    ChannelThread channel_thread_;  // the semantic channel of hybrid searches
};

// Index changes refresh the engine's cache: a folder run's the whole cache, the
// watcher's and the sweep's their files, followed by a compaction once files
// have stopped changing for `settle` (on `runtime`'s command lane; without a
// runtime, at once). Failures are logged.
void connect_index_changed(db::IndexChangedHook& hook, std::weak_ptr<SearchEngine> engine,
                           runtime::Runtime* runtime = nullptr,
                           std::chrono::milliseconds settle = std::chrono::seconds(2));

}  // namespace app_lib::search
