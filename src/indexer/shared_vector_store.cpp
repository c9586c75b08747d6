#include "indexer/shared_vector_store.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "indexer/vector_store/vector_file.h"

namespace app_lib::indexer {

void SharedVectorStore::remove_files(std::span<const std::int64_t> file_ids) {
    std::vector<std::int64_t> sorted(file_ids.begin(), file_ids.end());
    std::ranges::sort(sorted);
    const bool present = read([&](const vector_store::VectorStore& store) {
        return std::ranges::any_of(store.file_ids(), [&](std::int64_t id) {
            return std::ranges::binary_search(sorted, id);
        });
    });
    if (present) write([&](vector_store::VectorStore& store) { store.remove_files(file_ids); });
}

namespace {

using vector_store::SavedVectorFile;
using vector_store::VectorStore;

// Appends stop paying once the file and its journal hold half as much again
// as the store's own bytes (removed entries stay in them), which also bounds
// what a load reads, or very many segments: the next save then rewrites the
// file whole.
constexpr std::uint64_t kJournalSlack = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxSegments = 50'000;

std::uint64_t body_bytes(const VectorStore& store) {
    return 16 + 24 * store.size() + 4 * store.offset(store.size());
}

bool worth_appending(const VectorStore& store, const SavedVectorFile& file,
                     const std::filesystem::path& path) {
    if (file.path != path || file.journal_segments >= kMaxSegments) return false;
    const std::uint64_t changed =
        8 * store.removed_since_save().size() + body_bytes(store) -
        (16 + 24 * store.saved_entries() + 4 * store.offset(store.saved_entries()));
    return file.base_bytes + file.journal_bytes + changed <=
               body_bytes(store) + body_bytes(store) / 2 + kJournalSlack &&
           vector_store::journal_matches(file);
}

}  // namespace

Status SharedVectorStore::save(const std::filesystem::path& path, const security::IndexKey& key) {
    std::lock_guard saving(save_mutex_);
    // What the file lacks is taken under the lock: the changes since the last
    // save when they can follow it, else a copy of the whole store.
    std::optional<SavedVectorFile> appended_to;
    vector_store::VectorChanges changes;
    std::optional<VectorStore> snapshot;
    write([&](VectorStore& store) {
        const auto& file = store.saved_file();
        if (file && worth_appending(store, *file, path)) {
            appended_to = *file;
            if (store.saved_entries() < store.size() || !store.removed_since_save().empty())
                changes = vector_store::collect_changes(store);
        } else {
            snapshot.emplace(store);
        }
        store.begin_save();
    });
    Result<SavedVectorFile> saved =
        snapshot ? vector_store::write_vector_file(*snapshot, path, key)
        : changes.plaintext.empty()
            ? Result<SavedVectorFile>(*appended_to)
            : vector_store::append_changes(*appended_to, std::move(changes), key);
    if (!saved) return std::unexpected(saved.error());
    write([&](VectorStore& store) { store.file_saved(std::move(*saved)); });
    return {};
}

}  // namespace app_lib::indexer
