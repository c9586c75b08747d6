/*
 * Fetches chunk texts by their position in the index, first from the text store and, for what that
 * cannot give, from the database. chunk and prefetch copy what they read into an arena and
 * remember it in read_, under mutex_, so the views that chunk returns stay valid as long as the
 * object; scan hands each text to a visitor and keeps nothing. The store is read outside the lock,
 * so two threads may read the same chunk, and the first to record it wins.
 */
#include "search/chunk_texts.h"

#include <algorithm>
#include <cstring>

#include "lib/log.h"
#include "platform/large_memory.h"
#include "search/chunk_text_store.h"
#include "search/keyword_index.h"

namespace app_lib::search {
namespace {

constexpr std::size_t kScanConnections = 3;
constexpr std::size_t kStoreReaders = 8;
// Fewer chunks than this are read on one connection.
constexpr std::size_t kPositionsPerPart = 32;
constexpr std::size_t kFirstArenaBytes = std::size_t{1} << 20;

// Blocks straight from the system, so that a search's texts never stay
// behind in the allocator's heaps once it has ended.
class SystemPages final : public std::pmr::memory_resource {
    void* do_allocate(std::size_t bytes, std::size_t) override {
        return platform::allocate_large(bytes);
    }
    void do_deallocate(void* data, std::size_t bytes, std::size_t) noexcept override {
        platform::release_large(data, bytes);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }
};

std::string_view copied(std::string_view text, std::pmr::memory_resource& arena) {
    if (text.empty()) return {};
    auto* bytes = static_cast<char*>(arena.allocate(text.size(), 1));
    std::memcpy(bytes, text.data(), text.size());
    return {bytes, text.size()};
}

}  // namespace

// The views point into `rows`, which has to outlive them and stay unchanged.
std::vector<ChunkView> views_of(std::span<const db::ChunkRow> rows) {
    std::vector<ChunkView> views;
    views.reserve(rows.size());
    for (const db::ChunkRow& row : rows) {
        views.push_back({row.id, row.file_id, row.chunk_index, row.text,
                         row.source_location ? std::optional<std::string_view>(*row.source_location)
                                             : std::nullopt});
    }
    return views;
}

// pages_ has to be built before arena_ and destroyed after it, since the arena takes its blocks
// from it and gives them back there.
ChunkBatch::ChunkBatch()
    : pages_(std::make_unique<SystemPages>()), arena_(kFirstArenaBytes, pages_.get()) {}

ChunkBatch::~ChunkBatch() = default;

void ChunkBatch::add(const ChunkView& chunk) {
    chunks_.push_back(
        {chunk.id, chunk.file_id, chunk.chunk_index, copied(chunk.text, arena_), std::nullopt});
    if (chunk.source_location)
        chunks_.back().source_location = copied(*chunk.source_location, arena_);
}

// A store whose id is not the one the index names is dropped, since the index's offsets would lead
// into the wrong records; the database then serves the chunks.
StoredChunkTexts::StoredChunkTexts(std::shared_ptr<db::Database> db, const Bm25Index& index,
                                   std::shared_ptr<const ChunkTextStore> store)
    : db_(std::move(db)),
      index_(index),
      store_(store && store->id() == index.text_store() ? std::move(store) : nullptr),
      pages_(std::make_unique<SystemPages>()),
      arena_(kFirstArenaBytes, pages_.get()) {}

// Leaves in `out` views into `buffer`; on false `out` may be half filled and must not be used.
bool StoredChunkTexts::read_stored(std::size_t position, std::vector<std::uint8_t>& buffer,
                                   ChunkView& out) const {
    const TextRef ref = index_.text_ref(position);
    if (!store_ || ref.length == 0 || !store_->read(ref, index_.chunk_id(position), buffer, out))
        return false;
    out.file_id = index_.file_id(position);
    return true;
}

StoredChunkTexts::~StoredChunkTexts() = default;

std::size_t StoredChunkTexts::size() const {
    return index_.doc_count();
}

// Must be called with mutex_ held. The first entry for a position stays, so a pointer already
// given out is never replaced, and a null `row` records that the chunk has no text to give.
const ChunkView* StoredChunkTexts::keep(std::size_t position, const ChunkView* row) const {
    if (const auto found = read_.find(position); found != read_.end()) return found->second;
    ChunkView* view = nullptr;
    if (row) {
        view = static_cast<ChunkView*>(arena_.allocate(sizeof(ChunkView), alignof(ChunkView)));
        new (view) ChunkView{row->id, row->file_id, row->chunk_index, copied(row->text, arena_),
                             std::nullopt};
        if (row->source_location) view->source_location = copied(*row->source_location, arena_);
    }
    read_.emplace(position, view);
    return view;
}

const ChunkView* StoredChunkTexts::chunk(std::size_t position) const {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = read_.find(position); found != read_.end()) return found->second;
    }
    // Read without the lock, so that threads testing phrases read side by side.
    thread_local std::vector<std::uint8_t> buffer;
    // `row` points into a buffer that this thread's next call overwrites, so keep copies it before
    // anything is returned.
    if (ChunkView row; read_stored(position, buffer, row)) {
        std::lock_guard lock(mutex_);
        return keep(position, &row);
    }
    const std::int64_t id = index_.chunk_id(position);
    const ChunkView* stored = nullptr;
    bool found = false;
    if (auto read = db::read_chunks(*db_, std::span(&id, 1),
                                    [&](const ChunkView& row) {
                                        std::lock_guard lock(mutex_);
                                        stored = keep(position, &row);
                                        found = true;
                                    });
        !read) {
        log::warn("app_lib::search", "Failed to read a chunk's text: " + read.error().message());
    }
    if (found) return stored;
    std::lock_guard lock(mutex_);
    // A chunk that is gone or could not be read is recorded as null, so later calls do not ask the
    // database again.
    return keep(position, nullptr);
}

void StoredChunkTexts::prefetch(std::span<const std::size_t> positions) const {
    std::vector<std::size_t> missing;
    {
        std::lock_guard lock(mutex_);
        for (const std::size_t position : positions)
            if (!read_.contains(position)) missing.push_back(position);
    }
    std::sort(missing.begin(), missing.end());  // in the database's order
    read_in_parts(missing, [&](std::size_t slot, const ChunkView& row) {
        std::lock_guard lock(mutex_);
        keep(missing[slot], &row);
    });
    // Those no longer stored are known too.
    std::lock_guard lock(mutex_);
    // keep leaves the entries just read as they are, so null goes only to the others.
    for (const std::size_t position : missing) keep(position, nullptr);
}

void StoredChunkTexts::scan(std::span<const std::size_t> positions,
                            const TextVisitor& visit) const {
    // The visitor may run on several threads at once, and the text it gets must not be used after
    // the call.
    read_in_parts(positions,
                  [&](std::size_t slot, const ChunkView& row) { visit(slot, row.text); });
}

void StoredChunkTexts::read_in_parts(std::span<const std::size_t> positions,
                                     const RowVisitor& visit) const {
    // The store's records side by side on every thread; the rest from the
    // database, on a few connections of the pool, so that other readers keep theirs.
    const std::size_t parts = std::clamp<std::size_t>(positions.size() / kPositionsPerPart, 1,
                                                      store_ ? kStoreReaders : kScanConnections);
#pragma omp parallel for schedule(static, 1) num_threads(static_cast <int>(parts))
    for (std::size_t part = 0; part < parts; ++part) {
        // With 100 positions there are 100 / 32 = 3 parts, taking slots 0-32, 33-65 and 66-99:
        // each part ends where the next begins. 20 positions make one part, and 1000 make 8 with
        // the store or 3 without.
        const std::size_t first = positions.size() * part / parts;
        const std::size_t last = positions.size() * (part + 1) / parts;
        std::vector<std::uint8_t> buffer;
        std::vector<std::int64_t> ids;
        std::vector<std::size_t> slots;
        for (std::size_t slot = first; slot < last; ++slot) {
            if (ChunkView row; read_stored(positions[slot], buffer, row)) {
                visit(slot, row);
            } else {
                ids.push_back(index_.chunk_id(positions[slot]));
                slots.push_back(slot);
            }
        }
        // The rows come in the order of `ids`, those gone left out.
        std::size_t next = 0;
        // `next` skips the ids that have no row: for ids 5, 7 and 9 with 7 gone, row 9 moves it
        // from 1 to 2 and goes to slots[2]. It never goes back, so the walk relies on that order.
        auto read = db::read_chunks(*db_, ids, [&](const ChunkView& row) {
            while (ids[next] != row.id) ++next;
            visit(slots[next++], row);
        });
        // A failed read is only logged; the slots it did not reach get no visit.
        if (!read)
            log::warn("app_lib::search", "Failed to read chunk texts: " + read.error().message());
    }
}

}  // namespace app_lib::search
