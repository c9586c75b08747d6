// Where a search reads chunk texts: the search cache keeps none, so the texts
// of the chunks a search needs (a phrase test, a snippet, an exact match) are
// read from the text store beside the keyword index (or, for a chunk it does
// not hold, from the database by chunk id), each once per search, and kept in
// memory of the search's own that goes back to the system whole when the
// search ends. Rows in memory stand in for the database where a caller has
// them already (tests, benchmarks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/database.h"
#include "db/rows.h"
#include "db/search_index_queries.h"

namespace app_lib::search {

class Bm25Index;
class ChunkTextStore;

using db::ChunkView;

// The chunks of a snapshot by position; safe to read from several threads.
class ChunkTexts {
  public:
    virtual ~ChunkTexts() = default;
    virtual std::size_t size() const = 0;
    // The chunk at `position`; nothing when it is no longer stored. Its texts
    // stay valid while this object lives.
    virtual const ChunkView* chunk(std::size_t position) const = 0;
    std::optional<std::string_view> text(std::size_t position) const {
        const ChunkView* found = chunk(position);
        return found ? std::optional<std::string_view>(found->text) : std::nullopt;
    }
    // Hands the text of each chunk at `positions` still stored to `visit`
    // with its place in the list, keeping none of them: for reading many
    // once. `visit` may run on several threads at once.
    using TextVisitor = std::function<void(std::size_t slot, std::string_view text)>;
    virtual void scan(std::span<const std::size_t> positions, const TextVisitor& visit) const {
        for (std::size_t slot = 0; slot < positions.size(); ++slot)
            if (const auto found = text(positions[slot])) visit(slot, *found);
    }
    // Reads ahead the chunks at `positions` that chunk() will soon be asked for.
    virtual void prefetch(std::span<const std::size_t> /*positions*/) const {}
};

// Views of rows held by the caller.
std::vector<ChunkView> views_of(std::span<const db::ChunkRow> rows);

// Chunks copied into memory of their own, in whole pages of the system's
// that go back at once with the batch, for a batch read to be indexed.
class ChunkBatch {
  public:
    ChunkBatch();
    ~ChunkBatch();
    void add(const ChunkView& chunk);
    std::span<const ChunkView> chunks() const { return chunks_; }

  private:
    std::unique_ptr<std::pmr::memory_resource> pages_;
    std::pmr::monotonic_buffer_resource arena_;
    std::vector<ChunkView> chunks_;
};

// Rows held by the caller, position i being row i.
class RowChunkTexts final : public ChunkTexts {
  public:
    explicit RowChunkTexts(std::span<const db::ChunkRow> rows) : views_(views_of(rows)) {}
    std::size_t size() const override { return views_.size(); }
    const ChunkView* chunk(std::size_t position) const override { return &views_[position]; }

  private:
    std::vector<ChunkView> views_;
};

// The chunks of an index's documents, read from the database as they are
// asked for and kept for the life of this object (one search).
class StoredChunkTexts final : public ChunkTexts {
  public:
    // `store` is used when the index's texts are there.
    StoredChunkTexts(std::shared_ptr<db::Database> db, const Bm25Index& index,
                     std::shared_ptr<const ChunkTextStore> store);
    ~StoredChunkTexts() override;
    std::size_t size() const override;
    const ChunkView* chunk(std::size_t position) const override;
    // On a few database connections side by side.
    void scan(std::span<const std::size_t> positions, const TextVisitor& visit) const override;
    void prefetch(std::span<const std::size_t> positions) const override;

  private:
    // Keeps a row read for `position` (none: it is gone), unless one is kept
    // already; under mutex_.
    const ChunkView* keep(std::size_t position, const ChunkView* row) const;
    // Reads the chunks at `positions` in parts on a few connections side by
    // side, each row handed over with its place in the list.
    using RowVisitor = std::function<void(std::size_t slot, const ChunkView& row)>;
    void read_in_parts(std::span<const std::size_t> positions, const RowVisitor& visit) const;

    // The chunk from the store into `out`; false when it must come from the database.
    bool read_stored(std::size_t position, std::vector<std::uint8_t>& buffer, ChunkView& out) const;

    std::shared_ptr<db::Database> db_;
    const Bm25Index& index_;
    std::shared_ptr<const ChunkTextStore> store_;
    mutable std::mutex mutex_;
    // The chunks read so far (none for one gone) and their texts, in whole
    // pages of the system's.
    std::unique_ptr<std::pmr::memory_resource> pages_;
    mutable std::pmr::monotonic_buffer_resource arena_;
    mutable std::unordered_map<std::size_t, const ChunkView*> read_;
};

}  // namespace app_lib::search
