#include "indexer/shared_vector_store.h"

#include <algorithm>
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

Status SharedVectorStore::save(const std::filesystem::path& path, const security::IndexKey& key) {
    std::lock_guard saving(save_mutex_);
    const vector_store::VectorStore snapshot = read([](const auto& store) { return store; });
    return vector_store::save_vector_store(snapshot, path, key);
}

}  // namespace app_lib::indexer
