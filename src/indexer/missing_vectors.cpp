#include "indexer/missing_vectors.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/folder_prefix.h"
#include "lib/log.h"

namespace app_lib::indexer {
namespace {

constexpr std::string_view kTarget = "app_lib::indexer";
// Chunks embedded per job; also under SQLite's limit of bound parameters.
constexpr std::size_t kFillBatch = 256;

using Ids = std::vector<std::int64_t>;

std::int64_t first_integer(const db::Row& row) {
    return row.integer(0);
}

Ids sorted_store_ids(const semantic::SharedVectorStore& store) {
    Ids ids = store.read([](const semantic::vector_store::VectorStore& vectors) {
        return Ids(vectors.chunk_ids().begin(), vectors.chunk_ids().end());
    });
    std::ranges::sort(ids);
    return ids;
}

Ids difference(const Ids& sorted, const Ids& without) {
    Ids out;
    std::ranges::set_difference(sorted, without, std::back_inserter(out));
    return out;
}

struct PendingText {
    std::int64_t chunk_id = 0;
    std::int64_t file_id = 0;
    std::string text;
};

// The rows that still exist of `ids`; a chunk deleted meanwhile has none.
Result<std::vector<PendingText>> chunk_texts(db::Database& db, std::span<const std::int64_t> ids) {
    std::string sql = "SELECT id, file_id, text FROM chunks WHERE id IN (";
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
    std::unordered_set<std::int64_t> left(claimed.begin(), claimed.end());
    store.read([&](const semantic::vector_store::VectorStore& vectors) {
        for (std::int64_t id : vectors.chunk_ids()) left.erase(id);
    });
    Ids out;
    for (std::int64_t id : claimed)
        if (left.contains(id)) out.push_back(id);
    return out;
}

class Fill {
  public:
    explicit Fill(const VectorFill& fill) : fill_(fill) {}

    Result<FillOutcome> run() {
        // The store first: a vector is added only after its chunk row is
        // written, so a vector seen here whose row is missing below is stale.
        const Ids in_store = sorted_store_ids(*fill_.store);
        auto stored = stored_chunk_ids();
        if (!stored) return fail(stored.error());
        drop_stale(difference(in_store, *stored));
        const Ids missing = difference(*stored, in_store);
        for (std::size_t start = 0; start < missing.size(); start += kFillBatch) {
            const std::size_t count = std::min(kFillBatch, missing.size() - start);
            if (auto done = embed_batch(std::span(missing).subspan(start, count)); !done) {
                return fail(done.error());
            }
        }
        save();
        return outcome_;
    }

  private:
    Result<Ids> stored_chunk_ids() {
        auto connection = fill_.db->connection();
        if (!connection) return fail(connection.error());
        return (*connection)->query_all("SELECT id FROM chunks ORDER BY id", first_integer);
    }

    void drop_stale(const Ids& stale) {
        if (stale.empty()) return;
        fill_.store->write(
            [&](semantic::vector_store::VectorStore& vectors) { vectors.remove_vectors(stale); });
        outcome_.dropped += stale.size();
    }

    Status embed_batch(std::span<const std::int64_t> batch) {
        ClaimedChunks claimed(fill_.claims, batch);
        const Ids open = still_without_vector(*fill_.store, claimed.ids());
        if (open.empty()) return {};
        auto rows = chunk_texts(*fill_.db, open);
        if (!rows) return fail(rows.error());
        if (rows->empty()) return {};
        std::vector<std::string> texts;
        texts.reserve(rows->size());
        for (PendingText& row : *rows) texts.push_back(std::move(row.text));
        const std::size_t dimension =
            fill_.store->read([](const auto& vectors) { return vectors.dimension(); });
        auto vectors =
            fill_.runtime
                ->spawn_blocking([embedder = fill_.embedder, texts = std::move(texts), dimension] {
                    return embedder->embed_texts(texts, dimension);
                })
                .get();
        if (!vectors) {
            log::warn(kTarget,
                      "Embedding chunks without vectors failed: " + vectors.error().message());
            outcome_.failed += rows->size();
            return {};
        }
        fill_.store->write([&](semantic::vector_store::VectorStore& store) {
            for (std::size_t i = 0; i < rows->size(); ++i) {
                const bool fits = i < vectors->size() && (*vectors)[i] &&
                                  (*vectors)[i]->size() == store.dimension();
                if (!fits) {
                    ++outcome_.failed;
                    continue;
                }
                store.add({(*rows)[i].chunk_id, (*rows)[i].file_id, *(*vectors)[i]});
                ++outcome_.added;
            }
        });
        return {};
    }

    void save() {
        if (!fill_.vectors_path || (outcome_.added == 0 && outcome_.dropped == 0)) return;
        if (auto saved = fill_.store->save(*fill_.vectors_path, fill_.vectors_key); !saved)
            log::warn(kTarget, "Failed to save vector store: " + saved.error().message());
    }

    const VectorFill& fill_;
    FillOutcome outcome_;
};

}  // namespace

Result<FillOutcome> fill_missing_vectors(const VectorFill& fill) {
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
    return still_without_vector(store, *ids).size();
}

}  // namespace app_lib::indexer
