/*
 * Finds chunks that have a database row but no vector, by comparing the ids in the vector store
 * with those in the database, and embeds them batch by batch. The list is fixed when the pass
 * starts, so each batch claims its chunks and looks at the store and the rows again before it
 * embeds. New vectors go into the store first and reach its file at the next save. A failed
 * embedding is counted and the pass goes on, while a database error ends it.
 */
#include "indexer/missing_vectors.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/folder_prefix.h"
#include "indexer/crash_point.h"
#include "indexer/embedding_step.h"
#include "indexer/records.h"
#include "lib/log.h"

namespace app_lib::indexer {
namespace {

constexpr std::string_view kTarget = "app_lib::indexer";
// Chunks embedded per batch: the pass hears a stop or a pause between batches.
constexpr std::size_t kFillBatch = 64;
// Batches between saves of the vectors made so far.
constexpr std::size_t kBatchesPerSave = 4;

using Ids = std::vector<std::int64_t>;
using Clock = std::chrono::steady_clock;

std::int64_t first_integer(const db::Row& row) {
    return row.integer(0);
}

struct StoredChunk {
    std::int64_t chunk_id = 0;
    std::int64_t file_id = 0;
};

StoredChunk stored_chunk(const db::Row& row) {
    return {row.integer(0), row.integer(1)};
}

// Copies the ids inside the read and sorts the copy after it. The binary search and the set
// difference further down both need ascending ids.
Ids sorted_store_ids(const semantic::SharedVectorStore& store) {
    Ids ids = store.read([](const semantic::vector_store::VectorStore& vectors) {
        return Ids(vectors.chunk_ids().begin(), vectors.chunk_ids().end());
    });
    std::ranges::sort(ids);
    return ids;
}

// The query that fills this has no ORDER BY, so rows may come in another order than the ids asked
// for; each one carries its own ids for that reason.
struct PendingText {
    std::int64_t chunk_id = 0;
    std::int64_t file_id = 0;
    std::string text;
};

// The rows that still exist of `ids`; a chunk deleted meanwhile has none.
Result<std::vector<PendingText>> chunk_texts(db::Database& db, std::span<const std::int64_t> ids) {
    std::string sql = "SELECT id, file_id, text FROM chunks WHERE id IN (";
    // Three ids give "?,?,?". The caller returns before this when it has no ids, so the list is
    // not empty.
    for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    // Built per call with its own parameter count, so kept out of the statement cache.
    auto statement = (*connection)->prepare(sql, db::Connection::Caching::uncached);
    if (!statement) return fail(statement.error());
    if (auto bound = statement->bind_all(ids); !bound) return fail(bound.error());
    return db::collect_rows(*statement, [](const db::Row& row) {
        return PendingText{row.integer(0), row.integer(1), row.text(2)};
    });
}

// The claimed chunks that have no vector even now (another pass or a run may
// have given them one since the pass began).
Ids still_without_vector(const semantic::SharedVectorStore& store,
                         std::span<const std::int64_t> claimed) {
    // Starts with all the claimed ids and erases those found in the store. The result is then
    // built by walking `claimed`, which keeps its order.
    std::unordered_set<std::int64_t> left(claimed.begin(), claimed.end());
    store.read([&](const semantic::vector_store::VectorStore& vectors) {
        for (std::int64_t id : vectors.chunk_ids()) left.erase(id);
    });
    Ids out;
    for (std::int64_t id : claimed)
        if (left.contains(id)) out.push_back(id);
    return out;
}

// The chunks still to do, and how many of each file's are left, for progress.
class Work {
  public:
    // ids_ is filled in the order of missing_, so one index means the same chunk in both. Chunks
    // of files 7, 7 and 9 give chunks_total 3 and files_total 2.
    explicit Work(std::vector<StoredChunk> missing) : missing_(std::move(missing)) {
        ids_.reserve(missing_.size());
        for (const StoredChunk& chunk : missing_) {
            ids_.push_back(chunk.chunk_id);
            ++left_per_file_[chunk.file_id];
        }
        progress_.chunks_total = missing_.size();
        progress_.files_total = left_per_file_.size();
    }

    const Ids& ids() const { return ids_; }
    FillProgress& progress() { return progress_; }

    // Takes the range just embedded, once per range: a second call would wrap the per-file counts
    // below zero. With chunks of files 7, 7 and 9, done(0, 2) brings file 7 to zero and files_done
    // to 1. Chunks whose embedding failed count as done too, as the pass does not return to them.
    void done(std::size_t start, std::size_t count) {
        for (std::size_t i = start; i < start + count; ++i) {
            if (--left_per_file_[missing_[i].file_id] == 0) ++progress_.files_done;
        }
        progress_.chunks_done += count;
    }

  private:
    std::vector<StoredChunk> missing_;
    Ids ids_;
    std::unordered_map<std::int64_t, std::size_t> left_per_file_;
    FillProgress progress_;
};

// One pass over the missing chunks, run once, since the outcome adds up in its members. It holds
// the VectorFill by reference, which must outlive it.
class Fill {
  public:
    explicit Fill(const VectorFill& fill) : fill_(fill) {}

    Result<FillOutcome> run() {
        const auto started = Clock::now();
        // The store first: a vector is added only after its chunk row is
        // written, so a vector seen here whose row is missing below is stale.
        const Ids in_store = sorted_store_ids(*fill_.store);
        auto stored = stored_chunks();
        if (!stored) return fail(stored.error());
        // With a folder given, `stored` lacks the chunks of other folders, and their vectors would
        // all look stale; only a pass over the whole database may drop any.
        if (!fill_.folder) drop_stale(in_store, *stored);
        Work work(without_vector(in_store, *stored));
        std::size_t batches_since_save = 0;
        for (std::size_t start = 0; start < work.ids().size(); start += kFillBatch) {
            // The last batch takes what is left: 150 chunks go as 64, 64 and 22.
            const std::size_t count = std::min(kFillBatch, work.ids().size() - start);
            FillProgress& progress = work.progress();
            progress.batch = count;
            progress.added = outcome_.added;
            // Measured from the start of the pass, so time spent waiting inside before_batch
            // counts as well and lengthens the estimate.
            progress.seconds = std::chrono::duration<double>(Clock::now() - started).count();
            if (fill_.before_batch && !fill_.before_batch(progress)) {
                // Leaves the loop instead of returning, so that the save below still writes the
                // vectors made so far.
                outcome_.ended_early = true;
                break;
            }
            if (auto done = embed_batch(std::span(work.ids()).subspan(start, count)); !done) {
                // The error replaces the outcome, but the vectors of earlier batches are still
                // worth keeping.
                save();
                return fail(done.error());
            }
            work.done(start, count);
            // At most four batches, or 256 chunks, are embedded between two attempts to save.
            if (++batches_since_save == kBatchesPerSave) {
                save();
                batches_since_save = 0;
            }
        }
        save();
        return outcome_;
    }

  private:
    // Sorted by chunk id.
    Result<std::vector<StoredChunk>> stored_chunks() {
        auto connection = fill_.db->connection();
        if (!connection) return fail(connection.error());
        if (!fill_.folder) {
            return (*connection)
                ->query_all("SELECT id, file_id FROM chunks ORDER BY id", stored_chunk);
        }
        const db::PathRange range = db::folder_path_range(*fill_.folder);
        return (*connection)
            ->query_all(
                "SELECT chunks.id, chunks.file_id FROM chunks JOIN files ON files.id = "
                "chunks.file_id WHERE files.path >= ? AND files.path < ? ORDER BY chunks.id",
                stored_chunk, range.lower, range.upper);
    }

    static std::vector<StoredChunk> without_vector(const Ids& in_store,
                                                   const std::vector<StoredChunk>& stored) {
        std::vector<StoredChunk> out;
        for (const StoredChunk& chunk : stored) {
            // A chunk given its vector since in_store was copied is still listed here; embed_batch
            // leaves it out later.
            if (!std::ranges::binary_search(in_store, chunk.chunk_id)) out.push_back(chunk);
        }
        return out;
    }

    void drop_stale(const Ids& in_store, const std::vector<StoredChunk>& stored) {
        Ids stored_ids;
        stored_ids.reserve(stored.size());
        for (const StoredChunk& chunk : stored) stored_ids.push_back(chunk.chunk_id);
        Ids stale;
        // Both inputs must be ascending. A store of 1, 2, 5 against rows 1, 5, 6 gives 2 as stale;
        // 6, a row without a vector, is left to without_vector.
        std::ranges::set_difference(in_store, stored_ids, std::back_inserter(stale));
        if (stale.empty()) return;
        fill_.store->write(
            [&](semantic::vector_store::VectorStore& vectors) { vectors.remove_vectors(stale); });
        outcome_.dropped += stale.size();
        unsaved_ = true;
    }

    Status embed_batch(std::span<const std::int64_t> batch) {
        // `claimed` comes before the check of the store and lives until the return, so it spans
        // the check, the embedding and the write.
        ClaimedChunks claimed(fill_.claims, batch);
        const Ids open = still_without_vector(*fill_.store, claimed.ids());
        if (open.empty()) return {};
        auto rows = chunk_texts(*fill_.db, open);
        if (!rows) return fail(rows.error());
        // Every chunk of the batch was deleted meanwhile, which is no failure.
        if (rows->empty()) return {};
        std::vector<std::string> texts;
        texts.reserve(rows->size());
        // Only the text is moved out. The rows keep their ids, and text i belongs to row i, which
        // the write below relies on.
        for (PendingText& row : *rows) texts.push_back(std::move(row.text));
        const std::size_t dimension =
            fill_.store->read([](const auto& vectors) { return vectors.dimension(); });
        auto vectors = embed_texts_blocking(fill_.embedder, std::move(texts), dimension);
        if (!vectors) {
            log::warn(kTarget,
                      "Embedding chunks without vectors failed: " + vectors.error().message());
            outcome_.failed += rows->size();
            // Success as far as the pass is concerned: the next batch is still tried, and the
            // failed count tells the caller.
            return {};
        }
        fill_.store->write([&](semantic::vector_store::VectorStore& store) {
            for (std::size_t i = 0; i < rows->size(); ++i) {
                // The order matters: the index is checked before the element is read, and the
                // element before its size. A vector that does not fit costs its own chunk only,
                // not the batch.
                const bool fits = i < vectors->size() && (*vectors)[i] &&
                                  (*vectors)[i]->size() == store.dimension();
                if (!fits) {
                    ++outcome_.failed;
                    continue;
                }
                store.add({(*rows)[i].chunk_id, (*rows)[i].file_id, *(*vectors)[i]});
                ++outcome_.added;
                unsaved_ = true;
            }
        });
        return {};
    }

    // Does nothing for a store without a path or without changes. After a failure unsaved_ stays
    // set, so the next call tries again, and outcome_.saved holds the result of the latest
    // attempt.
    void save() {
        if (!fill_.store->path() || !unsaved_) return;
        reach_before_vector_save();
        outcome_.saved = fill_.store->save();
        if (!outcome_.saved) {
            log::warn(kTarget, "Failed to save vector store: " + outcome_.saved.error().message());
            return;
        }
        unsaved_ = false;
    }

    // Declared before unsaved_, whose initializer reads the store through it.
    const VectorFill& fill_;
    FillOutcome outcome_;
    // Vectors added or dropped since the last save, or a store whose file
    // lacks what it holds: a save failed (or has not ended yet).
    bool unsaved_ =
        fill_.store->read([](const auto& vectors) { return !vectors.saved_file().has_value(); });
};

}  // namespace

std::uint64_t remaining_seconds(const FillProgress& progress) {
    // Before the first batch is done there is no pace to go by, and 0 stands for unknown.
    if (progress.chunks_done == 0 || progress.seconds <= 0) return 0;
    // The chunks left at the average pace so far: 64 of 256 done in 16 seconds leaves 192 * 16 /
    // 64 = 48 seconds.
    return saturating_u64(double(progress.chunks_total - progress.chunks_done) * progress.seconds /
                          double(progress.chunks_done));
}

Result<FillOutcome> fill_missing_vectors(const VectorFill& fill) {
    // Without an embedder the pass does not start at all, so stale vectors stay as well.
    if (!fill.embedder) return FillOutcome{};
    auto outcome = Fill(fill).run();
    if (!outcome) return fail(outcome.error().context("embed chunks without vectors"));
    if (outcome->added > 0 || outcome->dropped > 0) {
        log::info(kTarget, fmt::format("Gave {} stored chunks their vectors, dropped {} stale ones",
                                       outcome->added, outcome->dropped));
    }
    if (outcome->failed > 0) {
        log::warn(kTarget,
                  fmt::format("{} stored chunks are still without vectors", outcome->failed));
    }
    return outcome;
}

Result<std::uint64_t> count_chunks_without_vectors(db::Database& db,
                                                   const semantic::SharedVectorStore& store,
                                                   std::string_view folder) {
    const db::PathRange range = db::folder_path_range(folder);
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    auto ids = (*connection)
                   ->query_all(
                       "SELECT chunks.id FROM chunks JOIN files ON files.id = chunks.file_id "
                       "WHERE files.path >= ? AND files.path < ?",
                       first_integer, range.lower, range.upper);
    if (!ids) return fail(ids.error());
    // The store is read after the rows, so a chunk that gets its vector in between is not counted
    // as lacking one.
    return still_without_vector(store, *ids).size();
}

}  // namespace app_lib::indexer
