// A vector store shared by the indexer, the watcher and search, behind one
// reader-writer lock, and its save to the encrypted vector file. A save
// appends to the file's journal what changed since the last one (entries
// removed and added), taken under the lock, and seals and writes it outside;
// when the journal has grown as large as the file, removed vectors fill half
// of what is on disk, or the file is not the one saved last, it copies the
// whole store under the lock and rewrites the file from the copy.
// Searches and the indexer wait for a memory copy, never for an encryption.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <utility>

#include "lib/error.h"
#include "security/index_key_type.h"
#include "semantic/vector_store/vector_store.h"

namespace app_lib::semantic {

class SharedVectorStore {
  public:
    // A store that lives in memory only: save() writes nothing.
    explicit SharedVectorStore(vector_store::VectorStore store) : store_(std::move(store)) {}
    // The store of the vector file at `path`, encrypted under `key`.
    SharedVectorStore(vector_store::VectorStore store, std::filesystem::path path,
                      const security::IndexKey& key)
        : file_(File{std::move(path), key}), store_(std::move(store)) {}

    // The file the store saves to; none for a store in memory only.
    const std::filesystem::path* path() const { return file_ ? &file_->path : nullptr; }

    // Runs `read` on the store under a shared lock; searches read side by side.
    template <typename Reader>
    decltype(auto) read(Reader&& reader) const {
        std::shared_lock lock(mutex_);
        return reader(std::as_const(store_));
    }

    // Runs `change` on the store under the exclusive lock.
    template <typename Change>
    decltype(auto) write(Change&& change) {
        std::unique_lock lock(mutex_);
        return change(store_);
    }

    // Removes every entry of the given files in one pass; the lock is taken
    // for writing only when one of them has an entry.
    void remove_files(std::span<const std::int64_t> file_ids);

    // Writes the store to its file; a store without one has nothing to write.
    // Saves of one store run one after another, each from a copy taken when
    // it starts, so the file always ends with the newest copy.
    Status save();

    // Empties the store (its dimension stays) and removes its file with every
    // file named after it: the journal, what saves cut short left, copies set
    // aside. A save under way ends first, so that none writes the old
    // vectors back; the next save writes the file anew.
    void forget();

    // Starts an empty store of `dimension` in place of one of another dimension
    // or holding vectors of another length, and sets its file aside as
    // "other-dimension" (vectors of two models do not compare, but the file
    // may still serve the other one). Returns the dimension the store had;
    // none when it fitted.
    std::optional<std::size_t> restart_unless_of_dimension(std::size_t dimension);

    // Waits for a save in progress; while the returned lock is held no save
    // starts, so a process that ends holding it never cuts a save short.
    [[nodiscard]] std::unique_lock<std::mutex> hold_saves() {
        return std::unique_lock(save_mutex_);
    }

  private:
    struct File {
        std::filesystem::path path;
        security::IndexKey key;
    };

    const std::optional<File> file_;
    mutable std::shared_mutex mutex_;
    std::mutex save_mutex_;
    vector_store::VectorStore store_;
};

}  // namespace app_lib::semantic
