#include "search/chunk_texts.h"

#include <algorithm>
#include <cstring>

#include "lib/log.h"
#include "platform/large_memory.h"
#include "search/keyword_index.h"

namespace app_lib::search {
namespace {

constexpr std::size_t kScanConnections = 3;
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

RowChunkTexts::RowChunkTexts(std::span<const db::ChunkRow> rows) {
    views_.reserve(rows.size());
    for (const db::ChunkRow& row : rows) {
        views_.push_back({row.id, row.file_id, row.chunk_index, row.text,
                          row.source_location
                              ? std::optional<std::string_view>(*row.source_location)
                              : std::nullopt});
    }
}

StoredChunkTexts::StoredChunkTexts(std::shared_ptr<db::Database> db, const Bm25Index& index)
    : db_(std::move(db)),
      index_(index),
      pages_(std::make_unique<SystemPages>()),
      arena_(kFirstArenaBytes, pages_.get()) {}

StoredChunkTexts::~StoredChunkTexts() = default;

std::size_t StoredChunkTexts::size() const {
    return index_.doc_count();
}

const ChunkView* StoredChunkTexts::chunk(std::size_t position) const {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = read_.find(position); found != read_.end()) return found->second;
    }
    // Read without the lock, so that threads testing phrases read side by side.
    const std::int64_t id = index_.chunk_id(position);
    const ChunkView* stored = nullptr;
    const auto keep = [&](const ChunkView& row) {
        std::lock_guard lock(mutex_);
        if (const auto found = read_.find(position); found != read_.end()) {
            stored = found->second;
            return;
        }
        auto* view =
            static_cast<ChunkView*>(arena_.allocate(sizeof(ChunkView), alignof(ChunkView)));
        new (view)
            ChunkView{row.id, row.file_id, row.chunk_index, copied(row.text, arena_), std::nullopt};
        if (row.source_location) view->source_location = copied(*row.source_location, arena_);
        stored = view;
    };
    if (auto read = db::read_chunks(*db_, std::span(&id, 1), keep); !read)
        log::warn("app_lib::search", "Failed to read a chunk's text: " + read.error().message());
    std::lock_guard lock(mutex_);
    return read_.try_emplace(position, stored).first->second;
}

void StoredChunkTexts::scan(std::span<const std::size_t> positions,
                            const TextVisitor& visit) const {
    // A few connections of the pool, so that other readers keep theirs.
    const std::size_t parts = std::clamp<std::size_t>(positions.size() / 256, 1, kScanConnections);
#pragma omp parallel for schedule(static, 1) num_threads(static_cast <int>(parts))
    for (std::size_t part = 0; part < parts; ++part) {
        const std::size_t first = positions.size() * part / parts;
        const std::size_t last = positions.size() * (part + 1) / parts;
        std::vector<std::int64_t> ids;
        ids.reserve(last - first);
        for (std::size_t slot = first; slot < last; ++slot)
            ids.push_back(index_.chunk_id(positions[slot]));
        // The rows come in the order of `ids`, those gone left out.
        std::size_t slot = first;
        auto read = db::read_chunks(*db_, ids, [&](const ChunkView& row) {
            while (index_.chunk_id(positions[slot]) != row.id) ++slot;
            visit(slot++, row.text);
        });
        if (!read)
            log::warn("app_lib::search", "Failed to read chunk texts: " + read.error().message());
    }
}

}  // namespace app_lib::search
