#include "search/search_engine.h"

#include <fmt/format.h>
#include <algorithm>
#include <chrono>

#include "lib/log.h"
#include "search/channels.h"
#include "search/exact_search.h"
#include "search/fusion.h"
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

std::size_t store_dimension(const indexer::SharedVectorStore& store) {
    return store.read([](const indexer::vector_store::VectorStore& v) { return v.dimension(); });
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
                           std::shared_ptr<indexer::SharedVectorStore> vector_store,
                           std::shared_ptr<indexer::SharedVectorStore> clip_vector_store)
    : db_(std::move(db)),
      vector_store_(std::move(vector_store)),
      clip_vector_store_(std::move(clip_vector_store)),
      query_cache_(store_dimension(*vector_store_)) {}

void SearchEngine::reset_query_embedder(std::shared_ptr<indexer::TextEmbedder> embedder) {
    std::lock_guard lock(mutex_);
    query_cache_.reset_query_embedder(std::move(embedder));
}

void SearchEngine::set_image_embedder(std::shared_ptr<indexer::ImageEmbedder> embedder) {
    std::lock_guard lock(mutex_);
    image_embedder_ = std::dynamic_pointer_cast<ImageQueryEmbedder>(std::move(embedder));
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

Result<KeywordIndexStats> SearchEngine::refresh_search_cache() {
    std::lock_guard fill(fill_mutex_);
    const std::uint64_t generation = cache_generation();
    auto chunks = db_->list_all_chunks();
    if (!chunks) return fail(chunks.error().context("warm search cache"));
    auto files = db_->list_all_files();
    if (!files) return fail(files.error().context("warm search cache"));
    log::console_out(
        fmt::format("Caching {} chunks + {} files in memory", chunks->size(), files->size()));
    auto chunk_list = std::make_shared<const std::vector<db::ChunkRow>>(std::move(*chunks));
    auto index = std::make_shared<const Bm25Index>(bm25_corpus_stats(*chunk_list, generation));
    SearchView fresh{
        make_snapshot_rows(std::move(chunk_list),
                           std::make_shared<const std::vector<db::FileRow>>(std::move(*files))),
        std::move(index)};
    const KeywordIndexStats stats = stats_of(*fresh.index);
    {
        // Rows and index are swapped in together, so searches meanwhile keep
        // the previous snapshot whole.
        std::lock_guard lock(mutex_);
        if (generation != generation_) {
            log::debug(kTarget, fmt::format("warm-cache: skipping stale install (gen {} != {})",
                                            generation, generation_));
            return stats;
        }
        cache_ = std::move(fresh);
    }
    log::info(kTarget, "BM25 cache warmed (off-lock): " + stats_text(stats));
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
    std::optional<SearchFilters> typed;
    if (filters.file_types.empty() && !filters.no_auto_type_filter) {
        if (auto types = query_type_extensions(trimmed)) {
            typed = filters;
            typed->file_types = std::move(*types);
        }
    }

    const auto waited = Clock::now();
    std::lock_guard lock(mutex_);
    const auto held = Clock::now();
    if (timings) timings->lock = held - waited;
    if (cancelled(filters)) return std::vector<SearchResult>{};
    bool matched = false;
    auto found = search_locked(trimmed, typed ? *typed : filters, classify_query_intent(trimmed),
                               limit, timings, matched);
    // A type word said in passing must not empty a search its other words
    // answer, nor rank that answer by the type it named.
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
            found =
                semantic_search(*view, query_cache_, *vector_store_, semantic_text, filters, limit);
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
    clip_vector_store_->read([&](const indexer::vector_store::VectorStore& store) {
        for (const VectorHit& hit : search_vectors_in_files(store, *vector, depth, nullptr))
            hits.push_back({hit.file_id, hit.score});
    });
    return hits;
}

void connect_index_changed(index_queue::IndexChangedHook& hook,
                           std::weak_ptr<SearchEngine> engine) {
    hook.set([engine = std::move(engine)] {
        const auto live = engine.lock();
        if (!live) return;
        if (auto warmed = live->refresh_search_cache(); !warmed)
            log::warn(kTarget, "Failed to warm BM25 cache: " + warmed.error().message());
    });
}

}  // namespace app_lib::search
