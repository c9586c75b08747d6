/*
 * Fills, measures and thins out a set of parallel arrays in which one index names the same entry
 * throughout and offsets_ holds one more element than the others. Entries arrive singly through
 * add(), which derives norm and codes at once, or in bulk between prepare_load() and
 * finish_load(), which derives them at the end. The removal calls all end in remove_where(), which
 * collects the indices, notes the saved entries among them for the journal, and then fills or
 * closes the holes. saved_entries_ divides the entries the file holds from newer ones, so each
 * removal has to keep that border right.
 */
#include "semantic/vector_store/vector_store.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_set>

#include <sys/mman.h>

#include "semantic/vector_store/dot_kernels.h"

namespace app_lib::semantic::vector_store {
namespace {

// MADV_POPULATE_WRITE, which older headers lack.
constexpr int kPopulateWrite = 23;

}  // namespace

VectorEntry VectorStore::entry(std::size_t index) const {
    return {chunk_ids_[index], file_ids_[index],
            std::span<const float>(values_.data() + offset(index), length(index))};
}

// The values go in first because append_entry() takes the entry's length from how far values_ has
// grown past `begin`.
void VectorStore::add(const VectorEntry& entry) {
    const std::size_t begin = values_.size();
    values_.insert(values_.end(), entry.embedding.begin(), entry.embedding.end());
    append_entry(entry.chunk_id, entry.file_id, begin);
}

void VectorStore::append_entry(std::int64_t chunk_id, std::int64_t file_id, std::size_t begin) {
    const std::size_t length = values_.size() - begin;
    chunk_ids_.push_back(chunk_id);
    file_ids_.push_back(file_id);
    // Only the end is pushed: the start is the previous element, and for the first entry the 0
    // that the constructor put there.
    offsets_.push_back(values_.size());
    norms_.push_back(length == 0
                         ? 0.0f
                         : std::sqrt(dot(values_.data() + begin, values_.data() + begin, length)));
    // The codes need their room before encode_codes() writes into it; afterwards both arrays have
    // the same size, so one offset serves both.
    codes_.resize(values_.size());
    const Coded coded = encode_codes(values_.data() + begin, length, codes_.data() + begin);
    code_scales_.push_back(coded.scale);
    residuals_.push_back(coded.residual);
    if (length != dimension_) ++odd_length_count_;
}

void VectorStore::reserve(std::size_t entries, std::size_t values) {
    chunk_ids_.reserve(entries);
    file_ids_.reserve(entries);
    values_.reserve(values);
    offsets_.reserve(entries + 1);
    norms_.reserve(entries);
    codes_.reserve(values);
    code_scales_.reserve(entries);
    residuals_.reserve(entries);
}

namespace {

// Maps the pages of fresh memory for writing, on all cores, without changing
// what they hold: faults taken one by one where the loader writes would cost
// about as much as reading the file. Where the system cannot populate pages,
// the loader's writes fault them in.
template <typename T>
void map_pages(T* data, std::size_t count) {
    constexpr std::size_t kPiece = std::size_t{2} << 20;
    // madvise() takes only a page-aligned address, so the start is rounded down to a multiple of
    // 4096 and the size below counts from there.
    const auto start = reinterpret_cast<std::uintptr_t>(data) & ~std::uintptr_t{4095};
    const std::size_t size = reinterpret_cast<std::uintptr_t>(data + count) - start;
    // Rounded up, so a tail shorter than a piece is mapped too: 5 MiB gives 3 pieces, the last of
    // 1 MiB.
    const auto pieces = static_cast<std::int64_t>((size + kPiece - 1) / kPiece);
#pragma omp parallel for schedule(static, 1) if (pieces > 1)
    for (std::int64_t p = 0; p < pieces; ++p) {
        const std::size_t begin = static_cast<std::size_t>(p) * kPiece;
        ::madvise(reinterpret_cast<void*>(start + begin), std::min(kPiece, size - begin),
                  kPopulateWrite);
    }
}

}  // namespace

std::jthread VectorStore::prepare_load(std::size_t entries, std::size_t values) {
    reserve(entries, 0);
    // From here until finish_load() the size of values_ is the room, not the amount filled;
    // loaded_values_ tells how much is written.
    values_.resize(values);
    codes_.resize(values);
    loaded_values_ = 0;
    if (values == 0) return {};
    // The thread holds bare pointers into both arrays, so neither may be reallocated while it
    // runs.
    return std::jthread([values = values_.data(), codes = codes_.data(), count = values] {
        map_pages(values, count);
        map_pages(codes, count);
    });
}

void VectorStore::finish_load() {
    constexpr std::size_t kEntriesPerTask = 4096;
    // Shrinking copies the arrays, so it is done only when more than 1/64 of the room stayed
    // empty: with room for 6400 values, 100 unused are kept and 101 are given back.
    const bool unused_room = values_.size() - loaded_values_ > values_.size() / 64;
    values_.resize(loaded_values_);
    codes_.resize(loaded_values_);
    if (unused_room) {
        values_.shrink_to_fit();
        codes_.shrink_to_fit();
    }
    const std::size_t count = size();
    // Sized before the loop so that each iteration writes only its own slots and its own range of
    // codes_, and the threads need no lock.
    norms_.resize(count);
    code_scales_.resize(count);
    residuals_.resize(count);
#pragma omp parallel for schedule(static, kEntriesPerTask) if (count > kEntriesPerTask)
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = offsets_[i];
        const std::size_t length = offsets_[i + 1] - begin;
        norms_[i] = length == 0
                        ? 0.0f
                        : std::sqrt(dot(values_.data() + begin, values_.data() + begin, length));
        const Coded coded = encode_codes(values_.data() + begin, length, codes_.data() + begin);
        code_scales_[i] = coded.scale;
        residuals_[i] = coded.residual;
    }
}

// The entries were counted against the old dimension as they came in, so the odd lengths are
// counted afresh; is_matrix() depends on it.
void VectorStore::reset_dimension(std::size_t dimension) {
    dimension_ = dimension;
    odd_length_count_ = 0;
    for (std::size_t i = 0; i < size(); ++i) {
        if (length(i) != dimension_) ++odd_length_count_;
    }
}

// Forgets the file first, so that a save that fails leaves saved_file() empty. Changes made after
// this call are counted against the entries present now.
void VectorStore::begin_save() {
    saved_file_.reset();
    saved_entries_ = size();
    removed_entries_ = {};
}

template <typename IsRemoved>
void VectorStore::remove_where(IsRemoved is_removed) {
    std::vector<std::size_t> removed;
    // All indices are collected before anything moves, since the predicates look up ids by index.
    // The list comes out ascending, which the steps below rely on.
    for (std::size_t i = 0; i < size(); ++i) {
        if (is_removed(i)) removed.push_back(i);
    }
    if (removed.empty()) return;
    // Must run before the holes are filled, which overwrites the removed ids and changes
    // saved_entries_. The first index past the saved entries ends the loop, as entries the file
    // never held need no removal record.
    for (const std::size_t i : removed) {
        if (i >= saved_entries_) break;
        removed_entries_.push_back({chunk_ids_[i], file_ids_[i]});
    }
    const std::size_t kept = is_matrix() ? fill_holes(removed) : close_holes(removed);
    chunk_ids_.resize(kept);
    file_ids_.resize(kept);
    norms_.resize(kept);
    code_scales_.resize(kept);
    residuals_.resize(kept);
    values_.resize(offsets_[kept]);
    codes_.resize(offsets_[kept]);
    offsets_.resize(kept + 1);
    // Give memory back once most of it is unused, without copying the whole
    // matrix after every small removal.
    if (chunk_ids_.size() <= chunk_ids_.capacity() / 2 ||
        values_.size() <= values_.capacity() / 2) {
        chunk_ids_.shrink_to_fit();
        file_ids_.shrink_to_fit();
        norms_.shrink_to_fit();
        code_scales_.shrink_to_fit();
        residuals_.shrink_to_fit();
        values_.shrink_to_fit();
        codes_.shrink_to_fit();
        offsets_.shrink_to_fit();
    }
}

// Leaves offsets_ to the caller. The copy runs forward, which suits close_holes(), where the
// target may overlap the source but never lies after it.
void VectorStore::move_entry(std::size_t from, std::size_t to, std::size_t to_offset) {
    chunk_ids_[to] = chunk_ids_[from];
    file_ids_[to] = file_ids_[from];
    norms_[to] = norms_[from];
    code_scales_[to] = code_scales_[from];
    residuals_[to] = residuals_[from];
    const std::size_t begin = offsets_[from];
    const std::size_t count = offsets_[from + 1] - begin;
    std::copy_n(values_.begin() + begin, count, values_.begin() + to_offset);
    std::copy_n(codes_.begin() + begin, count, codes_.begin() + to_offset);
}

// Walks back from `end`: a last entry that is itself a hole is dropped, any other moves into the
// lowest open hole. With holes 1 and 4 and end 5, entry 4 is dropped, entry 3 moves to 1, and 3 is
// returned.
std::size_t VectorStore::fill_holes_before(std::span<const std::size_t> holes, std::size_t end) {
    std::size_t first = 0, last = holes.size();  // the holes not yet filled
    while (first < last) {
        --end;
        if (holes[last - 1] == end) {
            --last;
        } else {
            const std::size_t hole = holes[first++];
            move_entry(end, hole, offsets_[hole]);
        }
    }
    return end;
}

// Example: 4 saved entries of 7, removing 1 and 5. Entry 3 moves to 1, leaving 3 saved; the holes
// are then 3 and 5, entry 6 moves to 3, and the order becomes 0, 3, 2, 6, 4. Offsets need no
// change because all rows are equally long.
std::size_t VectorStore::fill_holes(std::span<const std::size_t> removed) {
    // The saved entries stay in front, as the journal needs: their holes take
    // the last saved entries, and the room they leave behind, with the holes
    // among the newer entries, the last newer ones.
    const auto newer = std::ranges::lower_bound(removed, saved_entries_);
    const std::size_t saved_kept = fill_holes_before({removed.begin(), newer}, saved_entries_);
    std::vector<std::size_t> holes(saved_entries_ - saved_kept);
    std::iota(holes.begin(), holes.end(), saved_kept);
    // The list stays ascending: the freed places lie below the old saved_entries_, the newer holes
    // at or above it.
    holes.insert(holes.end(), newer, removed.end());
    const std::size_t kept = fill_holes_before(holes, size());
    saved_entries_ = saved_kept;
    return kept;
}

// Shifts each kept entry down in order and rebuilds the offsets. Lengths 2, 3, 4 without the
// middle one turn offsets 0, 2, 5, 9 into 0, 2, 6.
std::size_t VectorStore::close_holes(std::span<const std::size_t> removed) {
    std::size_t kept = 0;
    std::size_t write_offset = 0;
    auto next_removed = removed.begin();
    // Counted again from zero, so a store that loses its last entry of odd length becomes a matrix
    // again.
    odd_length_count_ = 0;
    for (std::size_t i = 0; i < size(); ++i) {
        if (next_removed != removed.end() && *next_removed == i) {
            ++next_removed;
            continue;
        }
        // Read before offsets_[kept + 1] is written, which can be this entry's own start;
        // move_entry() has to come before that write for the same reason.
        const std::size_t count = length(i);
        if (kept != i) move_entry(i, kept, write_offset);
        write_offset += count;
        offsets_[kept + 1] = write_offset;
        if (count != dimension_) ++odd_length_count_;
        ++kept;
    }
    // Subtracts the removed indices below the border: with 4 saved and 1 and 5 removed, 3 remain.
    saved_entries_ -= static_cast<std::size_t>(std::ranges::lower_bound(removed, saved_entries_) -
                                               removed.begin());
    return kept;
}

namespace {

template <typename Ids>
std::unordered_set<std::int64_t> id_set(Ids ids) {
    return std::unordered_set<std::int64_t>(ids.begin(), ids.end());
}

}  // namespace

// Duplicate ids collapse in the set, and an id without entries matches nothing.
void VectorStore::remove_vectors(std::span<const std::int64_t> chunk_ids) {
    if (chunk_ids.empty()) return;
    auto removed = id_set(chunk_ids);
    remove_where([&](std::size_t i) { return removed.contains(chunk_ids_[i]); });
}

void VectorStore::remove_files(std::span<const std::int64_t> file_ids) {
    if (file_ids.empty()) return;
    auto removed = id_set(file_ids);
    remove_where([&](std::size_t i) { return removed.contains(file_ids_[i]); });
}

// `is_removed` sees the indices as they stand before the removal, each once and ascending.
void VectorStore::remove_indices(const std::function<bool(std::size_t)>& is_removed) {
    remove_where(is_removed);
}

}  // namespace app_lib::semantic::vector_store
