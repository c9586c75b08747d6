#include "search/search_engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>

#include <fmt/format.h>

#include "lib/blocking_check.h"
#include "lib/log.h"
#include "search/channels.h"
#include "search/exact_search.h"
#include "search/fusion.h"
#include "search/literal_answers.h"
#include "search/query_terms.h"
#include "search/result_filters.h"
#include "search/text_classes.h"
#include "search/vector_search.h"

namespace app_lib::search {
namespace {

constexpr std::string_view kTarget = "app_lib::search";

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

bool cancelled(const SearchFilters& filters) {
    return filters.cancel_flag && filters.cancel_flag->is_cancelled();
}

}  // namespace

std::shared_ptr<const SnapshotRows> make_snapshot_rows(
    std::shared_ptr<const std::vector<db::ChunkRow>> chunks,
    std::shared_ptr<const std::vector<db::FileRow>> files) {
    auto rows = std::make_shared<SnapshotRows>();
    rows->files_by_id = files_by_id(*files);
    rows->chunks_by_id = chunks_by_id(*chunks);
    rows->name_index = FileNameIndex(*files);
    rows->chunks = std::move(chunks);
    rows->files = std::move(files);
    return rows;
}

SearchEngine::SearchEngine(std::shared_ptr<db::Database> db,
                           std::shared_ptr<semantic::SharedVectorStore> vector_store,
                           std::shared_ptr<semantic::SharedVectorStore> clip_vector_store)
    : db_(std::move(db)),
      vector_store_(std::move(vector_store)),
      clip_vector_store_(std::move(clip_vector_store)),
      query_cache_(store_dimension(*vector_store_)) {}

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
    std::lock_guard lock(mutex_);
    if (!cache_.index) return std::nullopt;
    return stats_of(*cache_.index);
}

std::uint64_t SearchEngine::cache_generation() {
    std::lock_guard lock(mutex_);
    return generation_;
}

void SearchEngine::invalidate_search_cache() {
    std::lock_guard lock(mutex_);
    ++generation_;
    cache_ = {};
}

void SearchEngine::install_search_snapshot(std::shared_ptr<const std::vector<db::ChunkRow>> chunks,
                                           std::shared_ptr<const std::vector<db::FileRow>> files,
                                           std::uint64_t generation) {
    auto rows = make_snapshot_rows(std::move(chunks), std::move(files));  // off the lock
    std::lock_guard lock(mutex_);
    if (generation != generation_) {
        log::debug(kTarget,
                   fmt::format("warm-cache: skipping stale snapshot install (gen {} != {})",
                               generation, generation_));
        return;
    }
    cache_ = {std::move(rows), nullptr};
}

Result<KeywordIndexStats> SearchEngine::build_keyword_index(
    std::shared_ptr<const std::vector<db::ChunkRow>> chunks, std::uint64_t generation) {
    auto index = std::make_shared<const Bm25Index>(bm25_corpus_stats(*chunks, generation));
    const KeywordIndexStats stats = stats_of(*index);
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !cache_.rows || cache_.rows->chunks != chunks) {
        log::debug(kTarget, fmt::format("warm-cache: skipping stale Phase B install (gen {} != {})",
                                        generation, generation_));
    } else {
        cache_.index = std::move(index);
    }
    return stats;
}

SearchView SearchEngine::installed_view() {
    std::lock_guard lock(mutex_);
    return cache_;
}

std::uint64_t SearchEngine::begin_tracked_fill() {
    tracking_ = true;
    refreshed_during_fill_.clear();
    std::lock_guard lock(mutex_);
    return generation_;
}

Result<bool> SearchEngine::install_tracked(std::shared_ptr<const SnapshotRows>& rows,
                                           std::shared_ptr<const Bm25Index> index,
                                           std::uint64_t generation) {
    tracking_ = false;
    const std::unordered_set<std::string> refreshed = std::move(refreshed_during_fill_);
    refreshed_during_fill_.clear();
    if (!refreshed.empty()) {
        auto laid = overlay_files(rows, refreshed);
        if (!laid) return fail(laid.error());
        rows = std::move(*laid);
    }
    std::lock_guard lock(mutex_);
    if (generation != generation_) {
        log::debug(kTarget, fmt::format("warm-cache: skipping stale install (gen {} != {})",
                                        generation, generation_));
        return false;
    }
    cache_ = {rows, std::move(index)};
    return true;
}

Result<std::optional<KeywordIndexStats>> SearchEngine::fill(
    bool rows_first, bool install_when_empty,
    const std::function<void(std::size_t, std::size_t)>& rows_installed) {
    std::lock_guard fill(fill_mutex_);
    std::uint64_t generation = 0;
    {
        std::lock_guard update(update_mutex_);
        generation = begin_tracked_fill();
    }
    auto end_tracking = [&] {
        std::lock_guard update(update_mutex_);
        tracking_ = false;
        refreshed_during_fill_.clear();
    };
    auto chunks = db_->list_all_chunks();
    if (!chunks) {
        end_tracking();
        return fail(chunks.error().context("warm search cache"));
    }
    auto files = db_->list_all_files();
    if (!files) {
        end_tracking();
        return fail(files.error().context("warm search cache"));
    }
    if (chunks->empty() && !install_when_empty) {
        end_tracking();
        return std::nullopt;
    }
    const std::size_t file_count = files->size();
    auto chunk_list = std::make_shared<const std::vector<db::ChunkRow>>(std::move(*chunks));
    std::shared_ptr<const SnapshotRows> rows = make_snapshot_rows(
        chunk_list, std::make_shared<const std::vector<db::FileRow>>(std::move(*files)));
    if (rows_first) {
        {
            std::lock_guard update(update_mutex_);
            auto installed = install_tracked(rows, nullptr, generation);
            if (!installed) return fail(installed.error());
            if (!*installed) return std::nullopt;
            // Files refreshed from here on are laid over the rows with the index.
            tracking_ = true;
        }
        if (rows_installed) rows_installed(chunk_list->size(), file_count);
    } else {
        log::console_out(
            fmt::format("Caching {} chunks + {} files in memory", chunk_list->size(), file_count));
    }
    auto index = std::make_shared<const Bm25Index>(bm25_corpus_stats(*chunk_list, generation));
    const KeywordIndexStats stats = stats_of(*index);
    std::lock_guard update(update_mutex_);
    auto installed = install_tracked(rows, std::move(index), generation);
    if (!installed) return fail(installed.error());
    if (*installed) log::info(kTarget, "BM25 cache warmed (off-lock): " + stats_text(stats));
    return stats;
}

Result<KeywordIndexStats> SearchEngine::refresh_search_cache() {
    auto filled = fill(false, true, {});
    if (!filled) return fail(filled.error());
    return filled->value_or(KeywordIndexStats{});
}

Result<std::optional<KeywordIndexStats>> SearchEngine::warm_search_cache(
    const std::function<void(std::size_t, std::size_t)>& rows_installed) {
    return fill(true, false, rows_installed);
}

Result<std::shared_ptr<const SnapshotRows>> SearchEngine::overlay_files(
    const std::shared_ptr<const SnapshotRows>& rows, const std::unordered_set<std::string>& paths) {
    std::vector<db::FileRow> fresh_files;
    std::vector<db::ChunkRow> fresh_chunks;
    for (const std::string& path : paths) {
        auto file = db_->get_file_by_path(path);
        if (!file) return fail(file.error().context("refresh changed files"));
        if (!*file) continue;
        auto chunks = db_->get_chunks_for_file((*file)->id);
        if (!chunks) return fail(chunks.error().context("refresh changed files"));
        std::move(chunks->begin(), chunks->end(), std::back_inserter(fresh_chunks));
        fresh_files.push_back(std::move(**file));
    }

    auto files = std::make_shared<std::vector<db::FileRow>>();
    files->reserve(rows->files->size() + fresh_files.size());
    std::unordered_set<std::int64_t> replaced;  // file ids of the paths' earlier rows
    for (const db::FileRow& file : *rows->files) {
        if (paths.contains(file.path)) {
            replaced.insert(file.id);
        } else {
            files->push_back(file);
        }
    }
    std::move(fresh_files.begin(), fresh_files.end(), std::back_inserter(*files));

    auto added = std::make_shared<std::vector<db::ChunkRow>>();
    auto laid = std::make_shared<SnapshotRows>();
    laid->chunks_by_id = rows->chunks_by_id;
    if (rows->added_chunks) {
        for (const db::ChunkRow& chunk : *rows->added_chunks) {
            if (replaced.contains(chunk.file_id)) {
                laid->chunks_by_id.erase(chunk.id);  // it pointed into the earlier list
            } else {
                added->push_back(chunk);
            }
        }
    }
    std::move(fresh_chunks.begin(), fresh_chunks.end(), std::back_inserter(*added));
    for (const db::ChunkRow& chunk : *added) laid->chunks_by_id[chunk.id] = &chunk;

    laid->chunks = rows->chunks;
    laid->files_by_id = files_by_id(*files);
    laid->name_index = FileNameIndex(*files);
    laid->files = std::move(files);
    laid->added_chunks = std::move(added);
    return std::shared_ptr<const SnapshotRows>(std::move(laid));
}

Status SearchEngine::refresh_files(std::span<const std::string> paths) {
    if (paths.empty()) return {};
    const std::unordered_set<std::string> wanted(paths.begin(), paths.end());
    std::lock_guard update(update_mutex_);
    if (tracking_) refreshed_during_fill_.insert(wanted.begin(), wanted.end());
    std::uint64_t generation = 0;
    SearchView current;
    {
        std::lock_guard lock(mutex_);
        generation = generation_;
        current = cache_;
    }
    if (!current.rows) return {};  // nothing cached: searches read the database
    auto laid = overlay_files(current.rows, wanted);
    if (!laid) return fail(laid.error());
    std::lock_guard lock(mutex_);
    if (generation == generation_) cache_ = {std::move(*laid), std::move(current.index)};
    return {};
}

bool SearchEngine::has_uncompacted_files() {
    std::lock_guard lock(mutex_);
    return cache_.rows && cache_.rows->added_chunks && !cache_.rows->added_chunks->empty();
}

Result<std::optional<KeywordIndexStats>> SearchEngine::compact_search_cache() {
    std::lock_guard fill(fill_mutex_);
    std::uint64_t generation = 0;
    SearchView current;
    {
        std::lock_guard update(update_mutex_);
        generation = begin_tracked_fill();
        current = installed_view();
        if (!current.rows || !current.rows->added_chunks || current.rows->added_chunks->empty()) {
            tracking_ = false;
            return std::nullopt;
        }
    }
    // The rows that can still be reached, in their order, then the added ones.
    auto merged = std::make_shared<std::vector<db::ChunkRow>>();
    merged->reserve(current.rows->chunks->size() + current.rows->added_chunks->size());
    for (const db::ChunkRow& chunk : *current.rows->chunks) {
        if (current.rows->files_by_id.contains(chunk.file_id)) merged->push_back(chunk);
    }
    merged->insert(merged->end(), current.rows->added_chunks->begin(),
                   current.rows->added_chunks->end());
    std::shared_ptr<const std::vector<db::ChunkRow>> chunk_list = std::move(merged);
    std::shared_ptr<const SnapshotRows> rows = make_snapshot_rows(chunk_list, current.rows->files);
    auto index = std::make_shared<const Bm25Index>(bm25_corpus_stats(*chunk_list, generation));
    const KeywordIndexStats stats = stats_of(*index);
    std::lock_guard update(update_mutex_);
    auto installed = install_tracked(rows, std::move(index), generation);
    if (!installed) return fail(installed.error());
    if (*installed) log::debug(kTarget, "Search cache compacted: " + stats_text(stats));
    return stats;
}

Result<SearchView> SearchEngine::view_locked() {
    if (cache_.rows) return cache_;
    // Nothing cached yet: read the rows for this search only.
    auto chunks = db_->list_all_chunks();
    if (!chunks) return fail(chunks.error().context("load chunk snapshot"));
    auto files = db_->list_all_files();
    if (!files) return fail(files.error().context("load file snapshot"));
    return SearchView{
        make_snapshot_rows(std::make_shared<const std::vector<db::ChunkRow>>(std::move(*chunks)),
                           std::make_shared<const std::vector<db::FileRow>>(std::move(*files))),
        nullptr};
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
    std::lock_guard lock(mutex_);
    const auto held = Clock::now();
    if (timings) timings->lock = held - waited;
    if (cancelled(filters)) return std::vector<SearchResult>{};
    // A query that only names a type ("photos", "my pdf files") keeps to it.
    // A type word among other words ("when do the maintainer scripts run")
    // keeps to the type only while a file of it answers the other words
    // better than every other file; said in passing, it counts neither as a
    // filter nor towards the intent.
    QueryIntent intent = classify_query_intent(trimmed);
    std::optional<SearchFilters> typed;
    if (types) {
        auto view = view_locked();
        if (!view) return fail(view.error());
        if (types->alone ||
            !type_named_in_passing(*view, types->rest, filters, types->extensions)) {
            typed = filters;
            typed->file_types = std::move(types->extensions);
        } else {
            intent = classify_query_intent(types->rest);
        }
    }
    bool matched = false;
    auto found = search_locked(trimmed, typed ? *typed : filters, intent, limit, timings, matched);
    // When no file of the type matches, the type word is a word to find.
    if (typed && found && !matched && !cancelled(filters))
        found = search_locked(trimmed, filters, QueryIntent::neutral, limit, timings, matched);
    if (timings) timings->search = Clock::now() - held;
    return found;
}

Result<std::vector<SearchResult>> SearchEngine::search_locked(std::string_view trimmed,
                                                              const SearchFilters& filters,
                                                              QueryIntent intent, std::size_t limit,
                                                              SearchTimings* timings,
                                                              bool& matched) {
    const std::string& semantic_text = *filters.semantic_query;
    auto view = view_locked();
    if (!view) return fail(view.error());

    if (filters.mode == "keyword" || filters.mode == "semantic" || filters.mode == "exact") {
        std::vector<SearchResult> found;
        if (filters.mode == "keyword")
            found = keyword_search(*view, trimmed, filters, limit, intent);
        else if (filters.mode == "semantic")
            // Meaning first, but never above a file that holds the whole query.
            found = with_whole_query_answers(
                semantic_search(*view, query_cache_, *vector_store_, semantic_text, filters, limit),
                keyword_search(*view, trimmed, filters, limit, intent), limit);
        else
            found = exact_search(*view->rows, trimmed, filters, limit);
        matched = !found.empty();
        return found;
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
            auto found =
                semantic_search(*view, query_cache_, *vector_store_, semantic_text, filters, depth);
            semantic_time = Clock::now() - start;
            return found;
        });
        runtime::expect_blocking_wait("waiting for the semantic channel");
    }
    const auto t0 = Clock::now();
    ChannelLists lists;
    lists.keyword = keyword_search(*view, trimmed, filters, depth, intent);
    if (cancelled(filters)) return std::vector<SearchResult>{};
    const auto t1 = Clock::now();
    lists.file_name = file_name_search(*view, trimmed, filters, depth);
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
        const auto found = view->rows->files_by_id.find(file_id);
        if (found == view->rows->files_by_id.end()) return std::nullopt;
        const db::FileRow& file = *found->second;
        if (!file_matches_filters(file, filters)) return std::nullopt;
        SearchResult record;
        record.file_id = file_id;
        record.file_path = file.path;
        record.filename = file.filename;
        record.extension = file.extension;
        record.modified_at = file.modified_at;
        record.size_bytes = file.size_bytes;
        auto chunks = db_->get_chunks_for_file(file_id);
        record.chunk_text =
            chunks && !chunks->empty() ? chunks->front().text : "Image: " + file.filename;
        record.relevance = "medium";
        record.match_type = "image";
        record.matching_chunk_count = 1;
        return record;
    };
    std::vector<SearchResult> fused = fuse_channels(lists, image_hits, image_record, intent, limit,
                                                    std::chrono::system_clock::now());
    matched = !lists.keyword.empty() || !lists.file_name.empty() ||
              std::ranges::any_of(
                  fused, [](const SearchResult& hit) { return hit.match_type == "image"; });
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

namespace {

// Folds refreshed files into the keyword index once they have stopped
// changing for a while, so that a burst of watcher batches costs one rebuild.
class Compactions : public std::enable_shared_from_this<Compactions> {
  public:
    Compactions(std::weak_ptr<SearchEngine> engine, runtime::Runtime* runtime,
                std::chrono::milliseconds settle)
        : engine_(std::move(engine)), runtime_(runtime), settle_(settle) {}

    void files_changed() {
        last_change_.store(Clock::now().time_since_epoch().count());
        if (waiting_.exchange(true)) return;
        if (!runtime_) return compact();
        runtime_->spawn([self = shared_from_this()] {
            self->settle();
            self->compact();
        });
    }

  private:
    void settle() {
        while (true) {
            const Clock::time_point last{Clock::duration(last_change_.load())};
            const auto quiet = Clock::now() - last;
            if (quiet >= settle_) return;
            runtime::sleep_for(
                std::chrono::duration_cast<std::chrono::milliseconds>(settle_ - quiet) +
                std::chrono::milliseconds(1));
        }
    }

    void compact() {
        waiting_.store(false);  // a change from now on asks for the next compaction
        const auto live = engine_.lock();
        if (!live) return;
        if (auto compacted = live->compact_search_cache(); !compacted)
            log::warn(kTarget,
                      "Failed to compact the search cache: " + compacted.error().message());
    }

    std::weak_ptr<SearchEngine> engine_;
    runtime::Runtime* runtime_;
    std::chrono::milliseconds settle_;
    std::atomic<Clock::rep> last_change_{0};
    std::atomic<bool> waiting_{false};
};

}  // namespace

void connect_index_changed(db::IndexChangedHook& hook, std::weak_ptr<SearchEngine> engine,
                           runtime::Runtime* runtime, std::chrono::milliseconds settle) {
    auto compactions = std::make_shared<Compactions>(engine, runtime, settle);
    hook.set(
        [engine, compactions] {
            const auto live = engine.lock();
            if (!live) return;
            if (auto warmed = live->refresh_search_cache(); !warmed) {
                log::warn(kTarget, "Failed to warm BM25 cache: " + warmed.error().message());
                return;
            }
            if (live->has_uncompacted_files()) compactions->files_changed();
        },
        [engine, compactions](std::vector<std::string> paths) {
            const auto live = engine.lock();
            if (!live) return;
            if (auto refreshed = live->refresh_files(paths); !refreshed) {
                log::warn(kTarget, "Failed to refresh changed files in the search cache: " +
                                       refreshed.error().message());
                return;
            }
            if (live->has_uncompacted_files()) compactions->files_changed();
        });
}

}  // namespace app_lib::search
