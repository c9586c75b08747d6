#include "semantic/shared_vector_store.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/file_io.h"
#include "semantic/vector_store/vector_file.h"

namespace app_lib::semantic {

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

// A journal grows up to the size of the file it follows, and then the next
// save rewrites the file whole: loads read most entries through the file's
// fast path, and a store that grows from nothing is rewritten only each time
// it has doubled. Removed vectors stay in the file and its journal until
// then, or until they and the journal's own bytes are as large as the store:
// at most half of what is on disk is dead, and a store emptied or shrunk by
// half is rewritten at its next save.
constexpr std::uint64_t kJournalSlack = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxSegments = 50'000;

bool worth_appending(const VectorStore& store, const SavedVectorFile& file,
                     const std::filesystem::path& path) {
    // The journal holds vectors of the store's dimension only.
    if (file.path != path || !store.is_matrix() || file.journal_segments >= kMaxSegments)
        return false;
    const std::uint64_t journal = file.journal_bytes + vector_store::changes_size(store);
    return journal <= file.base_bytes + kJournalSlack &&
           file.base_bytes + journal <= 2 * vector_store::whole_file_size(store) &&
           vector_store::journal_matches(file);
}

}  // namespace

Status SharedVectorStore::save() {
    if (!file_) return {};
    const auto& [path, key] = *file_;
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

void SharedVectorStore::forget() {
    std::lock_guard saving(save_mutex_);
    write([](VectorStore& store) { store = VectorStore(store.dimension()); });
    if (file_) platform::remove_file_and_namesakes(file_->path);
}

std::optional<std::size_t> SharedVectorStore::restart_unless_of_dimension(std::size_t dimension) {
    std::lock_guard saving(save_mutex_);
    const auto had = write([&](VectorStore& store) -> std::optional<std::size_t> {
        if (store.dimension() == dimension && store.is_matrix()) return std::nullopt;
        const std::size_t previous = store.dimension();
        store = VectorStore(dimension);
        return previous;
    });
    std::error_code ignored;
    if (had && file_ && std::filesystem::exists(file_->path, ignored))
        vector_store::set_vector_file_aside(file_->path, "other-dimension");
    return had;
}

}  // namespace app_lib::semantic
