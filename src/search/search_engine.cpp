#include "search/search_engine.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
#include <unordered_set>

#include <fmt/format.h>

#include "db/search_index_queries.h"
#include "lib/blocking_check.h"
#include "lib/log.h"
#include "platform/file_io.h"
#include "search/background_refresh.h"
#include "search/channels.h"
#include "search/chunk_text_store.h"
#include "search/chunk_texts.h"
#include "search/current_rows.h"
#include "search/exact_search.h"
#include "search/fusion.h"
#include "search/keyword_index_build.h"
#include "search/keyword_index_file.h"
#include "search/literal_answers.h"
#include "search/query_terms.h"
#include "search/result_filters.h"
#include "search/text_classes.h"
#include "search/vector_search.h"

namespace app_lib::search {
namespace {

constexpr std::string_view kTarget = "app_lib::search";
// A build reads this many chunks at first, then as many as the index holds,
// up to the last (which bounds the texts it holds at once).
constexpr std::size_t kFirstBuildBatch = 8192;
constexpr std::size_t kLastBuildBatch = 32768;
// A text store is copied, live texts only, once it holds twice as much as
// they need and this much more.
constexpr std::uint64_t kTextStoreSlack = std::uint64_t{64} << 20;
// More changed files than this are taken in by a build, not a merge.
constexpr std::size_t kMostMergedFiles = 4096;
// Searches wait this long at most for a stored index that is due: past it,
// the reading is taken to be held up, and they answer without it.
constexpr auto kLongestStoredIndexWait = std::chrono::seconds(15);

using Clock = std::chrono::steady_clock;

long long whole_ms(Clock::duration elapsed) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

std::size_t store_dimension(const semantic::SharedVectorStore& store) {
    return store.read([](const semantic::vector_store::VectorStore& v) { return v.dimension(); });
}

KeywordIndexStats stats_of(const Bm25Index& index) {
    return {index.doc_count(), index.avg_doc_len(), index.unique_terms()};
}

std::string stats_text(const KeywordIndexStats& stats) {
    return fmt::format("{} docs, {:.1f} avg len, {} unique terms", stats.documents,
                       stats.average_length, stats.distinct_terms);
}

// Searches wait for the stored index until it is read: then it is in, or a
// build begins whose steps they see, or nothing comes.
struct StoredIndexRead {
    SearchEngine& engine;
    ~StoredIndexRead() { engine.stop_awaiting_stored_index(); }
};

bool cancelled(const SearchFilters& filters) {
    return filters.cancel_flag && filters.cancel_flag->is_cancelled();
}

}  // namespace

std::shared_ptr<const SnapshotRows> make_snapshot_rows(std::span<const SnapshotFile> files) {
    auto rows = std::make_shared<SnapshotRows>();
    rows->files = SnapshotFiles(files);
    rows->name_index = FileNameIndex(rows->files.all());
    return rows;
}

// Writes the keyword index once the cache has stayed unchanged for a while
// (and at once when the engine goes), then cuts the database's log up to it.
class SearchEngine::Writer {
  public:
    Writer(std::shared_ptr<db::Database> db, KeywordIndexStore store)
        : db_(std::move(db)),
          store_(std::move(store)),
          thread_([this](std::stop_token stop) { run(stop); }) {}
    ~Writer() {
        thread_.request_stop();
        changed_.notify_all();
    }

    // The index on disk from the start: nothing to write until it changes.
    void written(std::uint64_t generation, std::string identity) {
        std::lock_guard lock(mutex_);
        written_ = {generation, std::move(identity)};
    }

    // Drops a write that is due and waits for one under way, so that no
    // index given before is written from now on.
    void forget() {
        std::unique_lock lock(mutex_);
        pending_.reset();
        changed_.wait(lock, [&] { return !writing_; });
        written_ = {UINT64_MAX, {}};
    }

    void schedule(std::shared_ptr<const Bm25Index> index, std::string identity) {
        {
            std::lock_guard lock(mutex_);
            pending_ = std::move(index);
            pending_identity_ = std::move(identity);
            due_ = Clock::now() + store_.quiet;
        }
        changed_.notify_all();
    }

  private:
    void run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, stop, [&] { return pending_ != nullptr; });
            if (!stop.stop_requested()) {
                // Wait out the quiet time; a new schedule moves it on.
                while (!stop.stop_requested() && Clock::now() < due_)
                    changed_.wait_until(lock, stop, due_, [&] { return false; });
            }
            if (!pending_) {  // stopped, or forgotten meanwhile
                if (stop.stop_requested()) return;
                continue;
            }
            auto index = std::move(pending_);
            const std::string identity = std::move(pending_identity_);
            const bool fresh = written_.first != index->generation() || written_.second != identity;
            writing_ = true;
            lock.unlock();
            if (fresh) write(*index, identity);
            lock.lock();
            writing_ = false;
            changed_.notify_all();
            if (fresh) written_ = {index->generation(), identity};
            if (stop.stop_requested() && !pending_) return;
        }
    }

    void write(const Bm25Index& index, const std::string& identity) {
        const auto started = Clock::now();
        if (auto saved = save_keyword_index(index, identity, store_.path, store_.key); !saved) {
            log::warn(kTarget, "Failed to save the keyword index: " + saved.error().message());
            return;
        }
        log::info(kTarget, fmt::format("Saved the keyword index: {} docs in {} ms",
                                       index.doc_count(), whole_ms(Clock::now() - started)));
        // The log before what the file holds is needed no more.
        if (auto pruned = db::prune_search_index_changes(*db_, index.generation()); !pruned)
            log::warn(kTarget, "Failed to cut the search index log: " + pruned.error().message());
    }

    std::shared_ptr<db::Database> db_;
    KeywordIndexStore store_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::shared_ptr<const Bm25Index> pending_;
    std::string pending_identity_;
    Clock::time_point due_{};
    bool writing_ = false;
    std::pair<std::uint64_t, std::string> written_{UINT64_MAX, {}};
    std::jthread thread_;  // last: it starts once the rest is ready
};

SearchEngine::SearchEngine(std::shared_ptr<db::Database> db,
                           std::shared_ptr<semantic::SharedVectorStore> vector_store,
                           std::shared_ptr<semantic::SharedVectorStore> clip_vector_store,
                           std::optional<KeywordIndexStore> store)
    : db_(std::move(db)),
      vector_store_(std::move(vector_store)),
      clip_vector_store_(std::move(clip_vector_store)),
      store_(std::move(store)),
      query_cache_(store_dimension(*vector_store_)) {
    std::error_code error;
    awaiting_stored_index_ = store_ && std::filesystem::exists(store_->path, error);
    if (store_ && store_->writable) writer_ = std::make_unique<Writer>(db_, *store_);
    refresher_ = std::make_unique<BackgroundRefresh>([this] { return refresh_in_background(); });
}

SearchEngine::~SearchEngine() = default;

void SearchEngine::reset_query_embedder(std::shared_ptr<semantic::TextEmbedder> embedder) {
    std::lock_guard lock(mutex_);
    query_cache_.reset_query_embedder(std::move(embedder));
}

void SearchEngine::set_image_embedder(std::shared_ptr<semantic::ImageEmbedder> embedder) {
    std::lock_guard lock(mutex_);
    image_embedder_ = std::dynamic_pointer_cast<semantic::ImageQueryEmbedder>(std::move(embedder));
}

bool SearchEngine::has_query_embedder() {
    std::lock_guard lock(mutex_);
    return query_cache_.has_embedder();
}

std::optional<KeywordIndexStats> SearchEngine::keyword_index_stats() {
    const SearchView view = installed_view();
    if (!view.index) return std::nullopt;
    return stats_of(*view.index);
}

SearchView SearchEngine::installed_view() {
    std::lock_guard lock(view_mutex_);
    return cache_;
}

void SearchEngine::await_stored_index() {
    std::unique_lock lock(view_mutex_);
    const auto ready = [&] { return cache_.index || !awaiting_stored_index_; };
    if (ready()) return;
    runtime::expect_blocking_wait("waiting for the stored keyword index");
    if (!view_changed_.wait_for(lock, kLongestStoredIndexWait, ready))
        awaiting_stored_index_ = false;
}

void SearchEngine::stop_awaiting_stored_index() {
    {
        std::lock_guard lock(view_mutex_);
        awaiting_stored_index_ = false;
    }
    view_changed_.notify_all();
}

void SearchEngine::install(SearchView view) {
    {
        std::lock_guard lock(view_mutex_);
        std::swap(cache_, view);  // the replaced view is let go outside the lock
    }
    view_changed_.notify_all();
}

void SearchEngine::completed(const SearchView& view) {
    if (writer_) writer_->schedule(view.index, identity_);
}

Result<KeywordIndexStats> SearchEngine::warm_search_cache(
    const std::function<void(std::size_t, std::size_t)>& installed) {
    std::lock_guard refresh(refresh_mutex_);
    if (!store_) return rebuild(installed);
    const StoredIndexRead read(*this);
    const auto started = Clock::now();
    // The file rows are read while the index file is.
    Clock::duration files_took{};
    auto reading_files = std::async(std::launch::async, [&] {
        auto rows = db_->list_all_files();
        files_took = Clock::now() - started;
        return rows;
    });
    auto stored = load_keyword_index(store_->path, store_->key);
    const Clock::duration index_took = Clock::now() - started;
    auto files = reading_files.get();
    if (!files) return fail(files.error().context("warm search cache"));
    auto state = db::read_search_index_state(*db_);
    if (!state) return fail(state.error().context("warm search cache"));
    const auto usable = [&]() -> std::optional<std::string> {
        if (!stored) return stored.error().message();
        const std::uint64_t generation = stored->index.generation();
        if (state->identity.empty() || stored->identity != state->identity)
            return "it belongs to another database";
        if (generation < state->pruned_through || generation > state->generation)
            return "the database's log no longer reaches back to it";
        return std::nullopt;
    }();
    if (usable) {
        log::info(kTarget,
                  "Building the keyword index (the stored one is not used: " + *usable + ")");
        if (stored) stored->index = Bm25Index{};
        stop_awaiting_stored_index();
        return rebuild(installed);
    }
    log::info(kTarget,
              fmt::format("Read the keyword index ({} docs, {:.1f} MB) in {} ms and {} file "
                          "rows in {} ms",
                          stored->index.doc_count(), double(stored->index.memory_bytes()) / 1e6,
                          whole_ms(index_took), files->size(), whole_ms(files_took)));
    identity_ = stored->identity;
    auto texts = ChunkTextStore::open(store_->texts_path, store_->key, stored->index.text_store(),
                                      store_->writable);
    if (!texts) return fail(texts.error().context("warm search cache"));
    texts_ = std::move(*texts);
    const std::size_t file_count = files->size();
    SearchView view{make_snapshot_rows(std::vector<SnapshotFile>(files->begin(), files->end())),
                    std::make_shared<const Bm25Index>(std::move(stored->index)), texts_};
    install(view);
    if (installed && view.index->doc_count() > 0) installed(view.index->doc_count(), file_count);
    if (texts_ && texts_->id() != view.index->text_store()) {
        // The texts went with their store: built again, while this index answers.
        log::info(kTarget, "Building the keyword index again (its texts' store is gone)");
        return rebuild({}, false);
    }
    if (writer_) writer_->written(view.index->generation(), identity_);
    return catch_up(std::move(view));
}

Result<KeywordIndexStats> SearchEngine::refresh_search_cache() {
    std::lock_guard refresh(refresh_mutex_);
    SearchView view = installed_view();
    if (!view.index) return rebuild({});
    return catch_up(std::move(view));
}

Result<KeywordIndexStats> SearchEngine::forget_index() {
    std::lock_guard refresh(refresh_mutex_);
    if (writer_) writer_->forget();
    install({});
    texts_.reset();
    if (store_ && store_->writable) {
        platform::remove_file_and_namesakes(store_->path);
        platform::remove_file_and_namesakes(store_->texts_path);
    }
    return rebuild({});
}

void SearchEngine::refresh_soon() {
    refresher_->changed();
}

bool SearchEngine::refresh_in_background() {
    std::lock_guard refresh(refresh_mutex_);
    // Before the first fill, which takes in everything.
    SearchView view = installed_view();
    if (!view.index) return false;
    bool more = false;
    if (auto refreshed = catch_up(std::move(view), &more); !refreshed)
        log::warn(kTarget, "Failed to refresh the search cache: " + refreshed.error().message());
    return more;
}

Result<KeywordIndexStats> SearchEngine::catch_up(SearchView view, bool* more) {
    // In steps of a bounded number of files, each installed once it is merged.
    while (true) {
        const std::uint64_t generation = view.index->generation();
        const auto started = Clock::now();
        auto changes = db::read_search_index_changes(*db_, generation, kMostMergedFiles);
        if (!changes) return fail(changes.error().context("refresh search cache"));
        const db::SearchIndexState& state = changes->state;
        if (state.identity != identity_ || generation < state.pruned_through ||
            generation > state.generation)
            return rebuild({});
        if (changes->file_ids.empty()) return stats_of(*view.index);
        const std::size_t files = changes->file_ids.size();
        const bool cut = changes->through < state.generation;
        auto next = merged(view, std::move(*changes));
        if (!next) return fail(next.error());
        install(*next);
        log::debug(kTarget, fmt::format("Took {} changed files into the search cache in {} ms",
                                        files, whole_ms(Clock::now() - started)));
        completed(*next);
        if (more) {
            *more = cut;
            return stats_of(*next->index);
        }
        view = std::move(*next);
    }
}

Result<SearchView> SearchEngine::merged(const SearchView& view, db::SearchIndexChanges changes) {
    // The changed files go, with any row their paths held before (a row
    // replaced by its path's new one); their rows and chunks as stored now come in.
    std::unordered_set<std::int64_t> removed(changes.file_ids.begin(), changes.file_ids.end());
    std::unordered_set<std::string_view> paths;
    for (const db::FileRow& file : changes.files) paths.insert(file.path);
    std::vector<SnapshotFile> kept;
    kept.reserve(view.rows->files.size());
    for (const SnapshotFile& file : view.rows->files) {
        if (paths.contains(file.path)) removed.insert(file.id);
        if (!removed.contains(file.id)) kept.push_back(file);
    }
    const auto by_id = [](const SnapshotFile& a, const SnapshotFile& b) { return a.id < b.id; };
    std::vector<SnapshotFile> fresh(changes.files.begin(), changes.files.end());
    std::sort(fresh.begin(), fresh.end(), by_id);
    std::vector<SnapshotFile> all;
    all.reserve(kept.size() + fresh.size());
    std::merge(kept.begin(), kept.end(), fresh.begin(), fresh.end(), std::back_inserter(all),
               by_id);
    const std::vector<ChunkView> chunks = views_of(changes.chunks);
    auto texts = store_texts(chunks);
    if (!texts) return fail(texts.error());
    auto index = with_compact_texts(merge_keyword_index(
        *view.index, removed, tokenize_chunks(chunks), changes.through, *texts));
    if (!index) return fail(index.error());
    return SearchView{make_snapshot_rows(std::move(all)), std::move(*index), texts_};
}

Result<std::vector<TextRef>> SearchEngine::store_texts(std::span<const ChunkView> chunks) {
    if (!texts_) return std::vector<TextRef>{};
    auto stored = texts_->append(chunks);
    if (!stored) return fail(stored.error().context("store chunk texts"));
    return stored;
}

Result<std::shared_ptr<const Bm25Index>> SearchEngine::with_compact_texts(Bm25Index index) {
    if (!texts_) return std::make_shared<const Bm25Index>(std::move(index));
    std::vector<TextRef> live(index.doc_count());
    std::uint64_t live_bytes = 0;
    for (std::size_t doc = 0; doc < live.size(); ++doc) {
        live[doc] = index.text_ref(doc);
        live_bytes += live[doc].length;
    }
    if (texts_->size() <= 2 * live_bytes + kTextStoreSlack)
        return std::make_shared<const Bm25Index>(std::move(index));
    auto copied = texts_->copy_live(live);
    if (!copied) return fail(copied.error().context("copy chunk texts"));
    texts_ = std::move(copied->first);
    return std::make_shared<const Bm25Index>(
        with_text_store(std::move(index), texts_->id(), copied->second));
}

Result<KeywordIndexStats> SearchEngine::rebuild(
    const std::function<void(std::size_t, std::size_t)>& installed, bool in_steps) {
    // The log's generation first: what changes while the chunks are read is
    // taken in after them.
    auto state = db::read_search_index_state(*db_);
    if (!state) return fail(state.error().context("build search cache"));
    auto files = db_->list_all_files();
    if (!files) return fail(files.error().context("build search cache"));
    identity_ = state->identity;
    if (store_ && store_->writable) {
        auto texts = ChunkTextStore::open(store_->texts_path, store_->key, std::nullopt, true);
        if (!texts) return fail(texts.error().context("build search cache"));
        texts_ = std::move(*texts);
    }
    const std::size_t file_count = files->size();
    SearchView view{
        make_snapshot_rows(std::vector<SnapshotFile>(files->begin(), files->end())),
        std::make_shared<const Bm25Index>(with_text_store(
            merge_keyword_index(Bm25Index{}, {}, tokenize_chunks(std::span<const ChunkView>{}),
                                state->generation),
            texts_ ? texts_->id() : TextStoreId{}, {})),
        texts_};
    bool first = true;
    for (std::int64_t after = 0;;) {
        const std::size_t batch =
            std::clamp(view.index->doc_count(), kFirstBuildBatch, kLastBuildBatch);
        ChunkBatch chunks;
        if (auto read = db::read_chunks_after(*db_, after, batch,
                                              [&](const ChunkView& chunk) { chunks.add(chunk); });
            !read)
            return fail(read.error().context("build search cache"));
        if (!chunks.chunks().empty()) {
            after = chunks.chunks().back().id;
            auto texts = store_texts(chunks.chunks());
            if (!texts) return fail(texts.error());
            view.index = std::make_shared<const Bm25Index>(merge_keyword_index(
                *view.index, {}, tokenize_chunks(chunks.chunks()), state->generation, *texts));
        }
        const bool last = chunks.chunks().size() < batch;
        // Searches see the index grow.
        if (in_steps || last) install(view);
        if (first && installed && view.index->doc_count() > 0) {
            installed(view.index->doc_count(), file_count);
            first = false;
        }
        if (last) break;
    }
    // Whole for its generation: what changed since is merged in at once, or
    // at the next start from the log, whichever comes first.
    log::info(kTarget, "BM25 cache warmed (off-lock): " + stats_text(stats_of(*view.index)));
    completed(view);
    return catch_up(std::move(view));
}

Result<std::vector<SearchResult>> SearchEngine::search(std::string_view query,
                                                       SearchFilters filters, std::size_t limit,
                                                       SearchTimings* timings) {
    const std::string_view trimmed = text::trim(query);
    if (trimmed.empty()) return std::vector<SearchResult>{};
    if (!filters.semantic_query) filters.semantic_query = std::string(trimmed);
    std::optional<QueryTypes> types;
    if (filters.file_types.empty() && !filters.no_auto_type_filter) types = query_types(trimmed);

    const auto waited = Clock::now();
    await_stored_index();
    std::lock_guard lock(mutex_);
    const auto held = Clock::now();
    if (timings) timings->lock = held - waited;
    const SearchView view = installed_view();
    if (cancelled(filters) || !view.index) return std::vector<SearchResult>{};
    const StoredChunkTexts texts(db_, *view.index, view.texts);
    // A query that only names a type ("photos", "my pdf files") keeps to it.
    // A type word among other words ("when do the maintainer scripts run")
    // keeps to the type only while a file of it answers the other words
    // better than every other file; said in passing, it counts neither as a
    // filter nor towards the intent.
    QueryIntent intent = classify_query_intent(trimmed);
    std::optional<SearchFilters> typed;
    if (types) {
        if (types->alone ||
            !type_named_in_passing(view, texts, types->rest, filters, types->extensions)) {
            typed = filters;
            typed->file_types = std::move(types->extensions);
        } else {
            intent = classify_query_intent(types->rest);
        }
    }
    // A type word, filter or not, is no word a file needs to hold.
    const LiteralQuery literal = LiteralQuery::of(
        *view.index, trimmed, types ? std::optional<std::string_view>(types->rest) : std::nullopt);
    bool matched = false;
    auto found = search_locked(view, texts, trimmed, typed ? *typed : filters, intent, literal,
                               limit, timings, matched);
    // When no file of the type matches, the type word is a word to find.
    if (typed && found && !matched && !cancelled(filters))
        found = search_locked(view, texts, trimmed, filters, QueryIntent::neutral,
                              LiteralQuery::of(*view.index, trimmed), limit, timings, matched);
    if (found) point_at_current_rows(*db_, *found);
    if (timings) timings->search = Clock::now() - held;
    return found;
}

Result<std::vector<SearchResult>> SearchEngine::search_locked(
    const SearchView& view, const ChunkTexts& texts, std::string_view trimmed,
    const SearchFilters& filters, QueryIntent intent, const LiteralQuery& literal,
    std::size_t limit, SearchTimings* timings, bool& matched) {
    const std::string& semantic_text = *filters.semantic_query;

    // A mode of one channel answers with that channel's list.
    const auto alone = [&](std::vector<SearchResult> found) {
        matched = !found.empty();
        return found;
    };
    switch (filters.mode) {
        case SearchMode::keyword:
            return alone(keyword_search(view, texts, trimmed, filters, limit, intent, literal));
        case SearchMode::semantic:
            // Meaning first, but never above a file that holds the whole query.
            return alone(with_whole_query_answers(
                semantic_search(view, texts, query_cache_, *vector_store_, semantic_text, filters,
                                limit),
                keyword_search(view, texts, trimmed, filters, limit, intent, literal), limit));
        case SearchMode::exact:
            return alone(exact_search(view, texts, trimmed, filters, limit));
        case SearchMode::hybrid:
            break;
    }

    const std::size_t depth = 3 * limit;
    if (cancelled(filters)) return std::vector<SearchResult>{};
    // The semantic channel (the query's embedding, then the vector scan) is
    // the longest and needs nothing of the others, so it runs on the engine's
    // channel thread meanwhile: the kernel pool cannot host it, since a call
    // made from inside one of its pieces runs on that piece's thread alone.
    // It is waited for on every way out, so it never outlives what it reads;
    // the engine's lock, held here, covers its use of the query cache.
    Clock::duration semantic_time{};
    std::future<std::vector<SearchResult>> semantic;
    const JoinedFuture joined(semantic);
    if (query_cache_.has_embedder()) {
        semantic = channel_thread_.run([&] {
            const auto start = Clock::now();
            auto found = semantic_search(view, texts, query_cache_, *vector_store_, semantic_text,
                                         filters, depth);
            semantic_time = Clock::now() - start;
            return found;
        });
        runtime::expect_blocking_wait("waiting for the semantic channel");
    }
    const auto t0 = Clock::now();
    ChannelLists lists;
    lists.keyword = keyword_search(view, texts, trimmed, filters, depth, intent, literal);
    if (cancelled(filters)) return std::vector<SearchResult>{};
    const auto t1 = Clock::now();
    lists.file_name = file_name_search(view, trimmed, filters, depth, literal);
    if (cancelled(filters)) return std::vector<SearchResult>{};
    const auto t2 = Clock::now();
    const std::vector<ImageHit> image_hits = image_channel_hits(trimmed, depth);
    if (semantic.valid()) lists.semantic = semantic.get();
    if (cancelled(filters)) return std::vector<SearchResult>{};
    log::console_out(fmt::format("Hybrid channels: keyword={}ms filename={}ms semantic={}ms",
                                 whole_ms(t1 - t0), whole_ms(t2 - t1), whole_ms(semantic_time)));
    if (timings) {
        timings->keyword = t1 - t0;
        timings->file_name = t2 - t1;
        timings->semantic = semantic_time;
    }

    const ImageRecordSource image_record =
        [&](std::int64_t file_id) -> std::optional<SearchResult> {
        const SnapshotFile* file = matching_file(view.rows->files, file_id, filters);
        if (!file) return std::nullopt;
        SearchResult record;
        record.file_id = file_id;
        record.file_path = file->path;
        record.filename = file->filename;
        record.extension = file->extension;
        record.modified_at = file->modified_at;
        record.size_bytes = file->size_bytes;
        auto chunks = db_->get_chunks_for_file(file_id);
        record.chunk_text = chunks && !chunks->empty() ? chunks->front().text
                                                       : "Image: " + std::string(file->filename);
        record.relevance = Relevance::medium;
        record.match_type = MatchType::image;
        record.matching_chunk_count = 1;
        return record;
    };
    std::vector<SearchResult> fused = fuse_channels(
        lists, literal, image_hits, image_record, intent, limit, std::chrono::system_clock::now());
    matched = !lists.keyword.empty() || !lists.file_name.empty() ||
              std::ranges::any_of(fused, [](const SearchResult& hit) {
                  return hit.match_type == MatchType::image;
              });
    return fused;
}

std::vector<ImageHit> SearchEngine::image_channel_hits(std::string_view query, std::size_t depth) {
    std::vector<ImageHit> hits;
    if (!image_embedder_ || !clip_vector_store_) return hits;
    const auto vector = image_embedder_->embed_query_text(query);
    if (!vector) return hits;
    clip_vector_store_->read([&](const semantic::vector_store::VectorStore& store) {
        for (const VectorHit& hit : search_vectors_in_files(store, *vector, depth, nullptr))
            hits.push_back({hit.file_id, hit.score});
    });
    return hits;
}

void connect_index_changed(db::IndexChangedHook& hook, std::weak_ptr<SearchEngine> engine) {
    const auto refresh = [engine] {
        const auto live = engine.lock();
        if (!live) return;
        if (auto refreshed = live->refresh_search_cache(); !refreshed)
            log::warn(kTarget,
                      "Failed to refresh the search cache: " + refreshed.error().message());
    };
    hook.set(
        refresh, [refresh](std::vector<std::string>) { refresh(); },
        [engine] {
            if (const auto live = engine.lock()) live->refresh_soon();
        });
}

}  // namespace app_lib::search
