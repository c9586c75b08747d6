// The in-memory store of embeddings, each tagged with its chunk and file: the
// text store (dimension 384) and the image store (dimension 512).
//
// Entries keep their insertion order until a removal, which moves the last entries into its
// holes (the saved ones staying in front). All embeddings lie back to back in one float array,
// so a store whose entries all have `dimension` values is one row-major matrix; their norms are
// computed once, when an entry is added. Beside the values the store keeps an 8-bit copy of
// each entry, so that a search can read a quarter of the bytes first and look at the full
// values of the few entries that could still rank.
// Not synchronised: the owner guards each store with its own lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "lib/error.h"
#include "platform/large_memory.h"

namespace app_lib::semantic::vector_store {

// What a store's vector file holds, so that a save can append what changed
// since instead of rewriting the whole file: the encrypted file itself (its
// blob's nonce and size) and the journal of changes appended to it.
struct SavedVectorFile {
    std::filesystem::path path;
    std::array<std::uint8_t, 12> base_nonce{};
    std::uint64_t base_bytes = 0;
    std::uint64_t journal_bytes = 0;  // 0: no journal yet
    std::uint64_t journal_segments = 0;
};

// A saved entry removed since its file was written, as the journal's next
// segment takes it out of the entries before it. Laid out as in the journal.
struct RemovedEntry {
    std::int64_t chunk_id = 0;
    std::int64_t file_id = 0;
    bool operator==(const RemovedEntry&) const = default;
};
static_assert(sizeof(RemovedEntry) == 16);

// One stored embedding. Read from a store, `embedding` points into it and stays
// valid until the store changes.
struct VectorEntry {
    std::int64_t chunk_id = 0;
    std::int64_t file_id = 0;
    std::span<const float> embedding;
};

class VectorStore {
  public:
    explicit VectorStore(std::size_t dimension) : dimension_(dimension) { offsets_.push_back(0); }

    // The vector length the store is meant for; entries of other lengths are kept as they are.
    std::size_t dimension() const { return dimension_; }
    std::size_t size() const { return chunk_ids_.size(); }
    bool empty() const { return chunk_ids_.empty(); }

    VectorEntry entry(std::size_t index) const;
    // Appends a copy of the entry.
    void add(const VectorEntry& entry);
    // Room for `entries` entries holding `values` values in all.
    void reserve(std::size_t entries, std::size_t values);

    // A loader's way in, for an empty store: room for `entries` entries of at
    // most `values` values in all, whose pages the returned thread maps on all
    // cores while the loader writes them (their content stays as written);
    // then load_entry() per entry, whose norm and 8-bit copy wait for
    // finish_load(), which derives them all on the data-parallel pool. The
    // thread must have ended before finish_load() and before the store does.
    [[nodiscard]] std::jthread prepare_load(std::size_t entries, std::size_t values);
    template <typename Fill>
    Status load_entry(std::int64_t chunk_id, std::int64_t file_id, std::size_t length, Fill&& fill);
    void finish_load();
    // For a loader that learns the dimension only after the entries.
    void reset_dimension(std::size_t dimension);

    // Removes every entry of the given chunks.
    void remove_vectors(std::span<const std::int64_t> chunk_ids);
    // Removes every entry of the given files in one pass.
    void remove_files(std::span<const std::int64_t> file_ids);
    // Removes every entry whose index `is_removed` names, in one pass.
    void remove_indices(const std::function<bool(std::size_t)>& is_removed);

    // The file that held the store when it was last loaded or saved; none
    // while unknown (never saved, or a save under way or failed).
    const std::optional<SavedVectorFile>& saved_file() const { return saved_file_; }
    // Entries [0, saved_entries()) are in the file, which also holds the
    // entries removed since (removed_entries(), in the order removed).
    std::size_t saved_entries() const { return saved_entries_; }
    bool removed_since_save() const { return !removed_entries_.empty(); }
    std::span<const RemovedEntry> removed_entries() const { return removed_entries_; }
    // Every entry is in the file from now on, and nothing else, which becomes
    // known again only through file_saved().
    void begin_save();
    void file_saved(SavedVectorFile file) { saved_file_ = std::move(file); }

    // Read access for the similarity search.
    std::span<const std::int64_t> chunk_ids() const { return chunk_ids_; }
    std::span<const std::int64_t> file_ids() const { return file_ids_; }
    std::span<const float> norms() const { return norms_; }
    // Every entry has exactly `dimension` values: entry i starts at i * dimension.
    bool is_matrix() const { return odd_length_count_ == 0; }
    const float* values() const { return values_.data(); }
    std::size_t offset(std::size_t index) const { return offsets_[index]; }
    std::size_t length(std::size_t index) const { return offsets_[index + 1] - offsets_[index]; }

    // The 8-bit copy, laid out like the values: value ≈ code × the entry's
    // scale. `residuals()[i]` bounds the Euclidean norm of what entry i's copy
    // misses (infinite when the entry holds a value that is not finite), so a
    // dot product over the copy is off by at most |query| × residual.
    const std::int8_t* codes() const { return codes_.data(); }
    std::span<const float> code_scales() const { return code_scales_; }
    std::span<const float> residuals() const { return residuals_; }

  private:
    // A removal costs the rows removed, not the store, under the owner's
    // lock. Rows of other lengths cannot trade places: a store holding any
    // closes its holes in order.
    template <typename IsRemoved>
    void remove_where(IsRemoved is_removed);
    // Each returns the entries left; `removed` ascends.
    std::size_t fill_holes(std::span<const std::size_t> removed);
    std::size_t close_holes(std::span<const std::size_t> removed);
    // Fills `holes` (ascending, all before `end`) with the last entries
    // before `end` that are none; returns the entries left before it.
    std::size_t fill_holes_before(std::span<const std::size_t> holes, std::size_t end);
    // Entry `from` into the place of entry `to`, its values from `to_offset` on.
    void move_entry(std::size_t from, std::size_t to, std::size_t to_offset);
    // Records the entry whose values were appended last, from `begin` on.
    void append_entry(std::int64_t chunk_id, std::int64_t file_id, std::size_t begin);

    std::size_t dimension_;
    std::size_t loaded_values_ = 0;  // values written by load_entry() so far
    std::vector<std::int64_t> chunk_ids_;
    std::vector<std::int64_t> file_ids_;
    std::vector<float, platform::LargeArrayAllocator<float>> values_;
    std::vector<std::size_t>
        offsets_;  // size() + 1 entries; entry i is [offsets_[i], offsets_[i+1])
    std::vector<float> norms_;
    std::vector<std::int8_t, platform::LargeArrayAllocator<std::int8_t>> codes_;
    std::vector<float> code_scales_;
    std::vector<float> residuals_;
    std::size_t odd_length_count_ = 0;

    std::optional<SavedVectorFile> saved_file_;
    std::size_t saved_entries_ = 0;
    std::vector<RemovedEntry> removed_entries_;
};

template <typename Fill>
Status VectorStore::load_entry(std::int64_t chunk_id, std::int64_t file_id, std::size_t length,
                               Fill&& fill) {
    if (length > values_.size() - loaded_values_) return fail("vector data exceeds its room");
    if (auto filled = fill(std::span<float>(values_.data() + loaded_values_, length)); !filled)
        return filled;
    loaded_values_ += length;
    chunk_ids_.push_back(chunk_id);
    file_ids_.push_back(file_id);
    offsets_.push_back(loaded_values_);
    if (length != dimension_) ++odd_length_count_;
    return {};
}

}  // namespace app_lib::semantic::vector_store
