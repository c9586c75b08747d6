// The search engine's state: the query-embedding cache and the model slots,
// the handles of the database and both vector stores, and the search cache:
// every file row (with its lookup map and file-name index) and the keyword
// index, which holds each chunk as a compact record (its ids, length and
// terms) while the texts stay in the database. The cache follows the
// database's change log: a refresh reads what changed since the index's
// generation and merges it in, off the engine's lock, and swaps the result in
// under it, so searches never wait for a refresh. The keyword index is kept
// in a file between runs: a start loads it at disk speed (searches that come
// meanwhile wait for it) and catches up with the log; only a missing or
// unusable file makes a start build it again, and searches see the index grow
// while it is built.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/index_changed.h"
#include "search/channel_thread.h"
#include "search/chunk_text_store.h"
#include "search/file_name_index.h"
#include "search/file_name_scoring.h"
#include "search/fusion.h"
#include "search/hit_records.h"
#include "search/keyword_index.h"
#include "search/query_embedding_cache.h"
#include "search/records.h"
#include "security/index_key_type.h"
#include "semantic/media_models.h"
#include "semantic/shared_vector_store.h"
#include "semantic/text_embedder.h"

namespace app_lib::db {
struct SearchIndexChanges;
}

namespace app_lib::search {

class BackgroundRefresh;
class ChunkTexts;

// The file rows of one installed cache and the maps derived from them, built
// once per install rather than per query.
struct SnapshotRows {
    SnapshotFiles files;  // ascending by id
    FileNameIndex name_index;
};
// From files ascending by id.
std::shared_ptr<const SnapshotRows> make_snapshot_rows(std::span<const SnapshotFile> files);

struct KeywordIndexStats {
    std::uint64_t documents = 0;
    double average_length = 0.0;
    std::uint64_t distinct_terms = 0;
};

// What one search reads; a search keeps it to its end even when a refresh
// replaces the engine's own references meanwhile. Both are set once the
// first fill has installed anything.
struct SearchView {
    std::shared_ptr<const SnapshotRows> rows;
    std::shared_ptr<const Bm25Index> index;       // the chunk snapshot
    std::shared_ptr<const ChunkTextStore> texts;  // none: texts come from the database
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

// Where the keyword index and the chunk texts are kept between runs. Console
// programs read them and leave them alone.
struct KeywordIndexStore {
    std::filesystem::path path;
    std::filesystem::path texts_path;
    security::IndexKey key{};
    bool writable = true;
    // How long the cache must stay unchanged before it is written.
    std::chrono::milliseconds quiet = std::chrono::seconds(5);
};

class SearchEngine {
  public:
    SearchEngine(std::shared_ptr<db::Database> db,
                 std::shared_ptr<semantic::SharedVectorStore> vector_store,
                 std::shared_ptr<semantic::SharedVectorStore> clip_vector_store,
                 std::optional<KeywordIndexStore> store = std::nullopt);
    // Writes a keyword index that is newer than its file before it goes.
    ~SearchEngine();
    SearchEngine(const SearchEngine&) = delete;
    SearchEngine& operator=(const SearchEngine&) = delete;

    // Queries are embedded with this model from now on; the query cache is emptied.
    void reset_query_embedder(std::shared_ptr<semantic::TextEmbedder> embedder);
    void set_image_embedder(std::shared_ptr<semantic::ImageEmbedder> embedder);

    // Searches that come before any index is installed wait while a stored
    // index is due to be read (it comes at disk speed); from now on they
    // answer at once, as while an index is built. For a start that puts the
    // reading off.
    void stop_awaiting_stored_index();

    // What is installed now.
    bool has_query_embedder();
    std::optional<KeywordIndexStats> keyword_index_stats();

    // The first fill at start-up: the stored index when the database's log
    // covers what changed since it was written (then the changes are merged
    // in), else a build from every chunk, installed batch by batch as it
    // grows. `installed` hears the first install's numbers (chunks, files).
    Result<KeywordIndexStats> warm_search_cache(
        const std::function<void(std::size_t, std::size_t)>& installed = {});
    // Takes in every change the database logged since the installed index's
    // generation (all of them when nothing is installed yet) and returns when
    // searches see them. Refreshes run one at a time; one that finds its
    // changes taken in by another returns at once.
    Result<KeywordIndexStats> refresh_search_cache();
    // For an index that is cleared: drops the installed index and its files
    // (the keyword index and the chunk texts, with what writes cut short left
    // of them), with no write of the old index left to come, and builds it
    // again from the database as it is now.
    Result<KeywordIndexStats> forget_index();
    // A file was stored or removed: searches see it within seconds, while
    // the caller goes on (background_refresh.h). Before the first fill,
    // which takes in everything, nothing is done.
    void refresh_soon();

    // The whole search of one query: mode dispatch, the channels, fusion. A
    // type word of the query restricts it to that type, unless the caller
    // chose types or switched that off, or the type word was said in passing
    // among other words (a file of another type answers them as well); when
    // nothing of the type then matches, the search runs again without it.
    // Either way the type word is no word a file must hold for its place
    // among the literal answers, unless the search ran again without it. A
    // search whose cancel flag is set by the time it holds the engine answers
    // no hits, and so does one that runs before the first fill installed
    // anything (a stored index due to be read is waited for).
    Result<std::vector<SearchResult>> search(std::string_view query, SearchFilters filters,
                                             std::size_t limit, SearchTimings* timings = nullptr);

  private:
    class Writer;

    // `intent` ranks the hybrid fusion, and `literal` places the files by
    // what they hold of the query's words. `matched`: whether a file matched
    // the query's words (or, through the image channel, its picture); a
    // hybrid search's nearest vectors do not count, since they always answer.
    Result<std::vector<SearchResult>> search_locked(const SearchView& view, const ChunkTexts& texts,
                                                    std::string_view trimmed,
                                                    const SearchFilters& filters,
                                                    QueryIntent intent, const LiteralQuery& literal,
                                                    std::size_t limit, SearchTimings* timings,
                                                    bool& matched);
    // The image channel's nearest images to the query's text, or none
    // without an image model (its failures make it contribute nothing).
    std::vector<ImageHit> image_channel_hits(std::string_view query, std::size_t depth);

    SearchView installed_view();
    // Returns once no stored index is due to be read first.
    void await_stored_index();
    void install(SearchView view);
    // A step of refresh_soon's, on its thread; whether changes still wait.
    bool refresh_in_background();
    // Under refresh_mutex_ from here on. Merges steps until no change
    // waits, or one step only when `more` is given, which then tells whether
    // changes still wait.
    Result<KeywordIndexStats> catch_up(SearchView view, bool* more = nullptr);
    // `installed` hears of the first install; with `in_steps` the index is
    // installed after each batch, so that searches see it grow.
    Result<KeywordIndexStats> rebuild(
        const std::function<void(std::size_t, std::size_t)>& installed, bool in_steps = true);
    Result<SearchView> merged(const SearchView& view, db::SearchIndexChanges changes);
    // Where a batch's texts went in the text store; none without one.
    Result<std::vector<TextRef>> store_texts(std::span<const db::ChunkView> chunks);
    // The index, its texts moved to a new store when the store holds mostly texts gone.
    Result<std::shared_ptr<const Bm25Index>> with_compact_texts(Bm25Index index);
    // The index is complete for its generation: it may be written.
    void completed(const SearchView& view);

    std::shared_ptr<db::Database> db_;
    std::shared_ptr<semantic::SharedVectorStore> vector_store_;
    std::shared_ptr<semantic::SharedVectorStore> clip_vector_store_;
    std::optional<KeywordIndexStore> store_;

    std::mutex refresh_mutex_;  // fills and refreshes, one at a time; taken first
    // Of the database the installed index describes, and its texts' store; under refresh_mutex_.
    std::string identity_;
    std::shared_ptr<ChunkTextStore> texts_;
    std::mutex mutex_;  // a search holds it throughout, for the models and their cache
    QueryEmbeddingCache query_cache_;
    std::shared_ptr<semantic::ImageQueryEmbedder> image_embedder_;
    // Held only to read or swap the view, so that installs never wait for searches.
    std::mutex view_mutex_;
    std::condition_variable view_changed_;
    SearchView cache_;
    bool awaiting_stored_index_ = false;
    ChannelThread channel_thread_;                  // the semantic channel of hybrid searches
    std::unique_ptr<Writer> writer_;                // goes before the rest, writing what is due
    std::unique_ptr<BackgroundRefresh> refresher_;  // last: it goes first
};

// Index changes refresh the engine's cache: a folder run's, a watcher
// batch's or a sweep's files are searchable once the hook returns, and each
// file stored or removed is taken in within seconds meanwhile
// (refresh_soon). Failures are logged.
void connect_index_changed(db::IndexChangedHook& hook, std::weak_ptr<SearchEngine> engine);

}  // namespace app_lib::search
