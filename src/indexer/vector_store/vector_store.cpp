/*
 * Keeps embeddings of varying length back to back in one float array, beside parallel per-entry
 * arrays for ids, norms and a rounded copy of one byte per value. Adding appends the floats first
 * and derives the rest from them; removal slides the survivors down in place, so they keep their
 * order. The arrays must stay in step: entry i owns the values and codes from offsets_[i] up to
 * offsets_[i + 1], which makes offsets_ one longer than the id arrays.
 */
#include "indexer/vector_store/vector_store.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "indexer/vector_store/dot_kernels.h"

namespace app_lib::indexer::vector_store {
namespace {

// A code times the scale gives back the approximate value. The residual bounds the Euclidean
// length of the whole rounding error, not the error of a single value.
struct Coded {
    float scale = 0.0f;
    float residual = 0.0f;
};

// Rounds each value to the nearest multiple of max|value| / 127.
Coded encode(const float* values, std::size_t length, std::int8_t* codes) {
    float largest = 0.0f;
    bool finite = true;
    for (std::size_t i = 0; i < length; ++i) {
        // Tracked apart from the maximum, because std::max keeps its first argument when the
        // second is NaN, so largest would not show it.
        finite = finite && std::isfinite(values[i]);
        largest = std::max(largest, std::abs(values[i]));
    }
    if (!finite) {
        std::fill_n(codes, length, std::int8_t{0});
        return {0.0f, std::numeric_limits<float>::infinity()};
    }
    // For {1.27, 0.504} the scale is 0.01, the codes are 127 and 50, and the residual is about
    // 0.004. An all-zero vector gets scale 0, which must not be divided by.
    const float scale = largest / 127.0f;
    double missed = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const float code = scale > 0.0f ? std::nearbyint(values[i] / scale) : 0.0f;
        // A tiny scale can itself be rounded down and push the quotient past 127; the clamp keeps
        // the cast in range.
        codes[i] = static_cast<std::int8_t>(std::clamp(code, -127.0f, 127.0f));
        const double error = static_cast<double>(values[i]) - static_cast<double>(codes[i]) * scale;
        missed += error * error;
    }
    // Rounded up, so that the bound holds in single precision too.
    return {scale, static_cast<float>(std::sqrt(missed) * (1.0 + 1e-6)) + 1e-30f};
}

}  // namespace

// The span points into values_, so a later add or removal can leave it dangling.
VectorEntry VectorStore::entry(std::size_t index) const {
    return {chunk_ids_[index], file_ids_[index],
            std::span<const float>(values_.data() + offset(index), length(index))};
}

void VectorStore::add(const VectorEntry& entry) {
    // The embedding must not be a view into this same store: vector::insert does not allow a
    // source range inside its own target.
    const std::size_t begin = values_.size();
    values_.insert(values_.end(), entry.embedding.begin(), entry.embedding.end());
    append_entry(entry.chunk_id, entry.file_id, begin);
}

// Expects the entry's floats to be the tail of values_ already, starting at begin. After entries
// of 3 and 2 floats, offsets_ reads 0, 3, 5.
void VectorStore::append_entry(std::int64_t chunk_id, std::int64_t file_id, std::size_t begin) {
    const std::size_t length = values_.size() - begin;
    chunk_ids_.push_back(chunk_id);
    file_ids_.push_back(file_id);
    offsets_.push_back(values_.size());
    norms_.push_back(length == 0
                         ? 0.0f
                         : std::sqrt(dot(values_.data() + begin, values_.data() + begin, length)));
    codes_.resize(values_.size());
    const Coded coded = encode(values_.data() + begin, length, codes_.data() + begin);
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

void VectorStore::reset_dimension(std::size_t dimension) {
    dimension_ = dimension;
    odd_length_count_ = 0;
    for (std::size_t i = 0; i < size(); ++i) {
        if (length(i) != dimension_) ++odd_length_count_;
    }
}

// Compacts in one forward pass. With lengths 3, 2, 4 (offsets 0, 3, 5, 9) and the middle entry
// removed, the third moves from 5 to 3 and the offsets become 0, 3, 7. Writes never go beyond slot
// i, so the predicate and the offsets still read old data for entries not yet visited.
template <typename IsRemoved>
void VectorStore::remove_where(IsRemoved is_removed) {
    std::size_t kept = 0;
    std::size_t write_offset = 0;
    odd_length_count_ = 0;
    for (std::size_t i = 0; i < size(); ++i) {
        if (is_removed(i)) continue;
        const std::size_t begin = offsets_[i];
        const std::size_t count = offsets_[i + 1] - begin;
        if (kept != i) {
            chunk_ids_[kept] = chunk_ids_[i];
            file_ids_[kept] = file_ids_[i];
            norms_[kept] = norms_[i];
            code_scales_[kept] = code_scales_[i];
            residuals_[kept] = residuals_[i];
            std::copy_n(values_.begin() + begin, count, values_.begin() + write_offset);
            std::copy_n(codes_.begin() + begin, count, codes_.begin() + write_offset);
        }
        write_offset += count;
        offsets_[kept + 1] = write_offset;
        if (count != dimension_) ++odd_length_count_;
        ++kept;
    }
    if (kept == size()) return;
    chunk_ids_.resize(kept);
    file_ids_.resize(kept);
    norms_.resize(kept);
    code_scales_.resize(kept);
    residuals_.resize(kept);
    values_.resize(write_offset);
    codes_.resize(write_offset);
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

namespace {

template <typename Ids>
std::unordered_set<std::int64_t> id_set(Ids ids) {
    return std::unordered_set<std::int64_t>(ids.begin(), ids.end());
}

}  // namespace

void VectorStore::remove_vectors(std::span<const std::int64_t> chunk_ids) {
    if (chunk_ids.empty()) return;
    // Copied into a set for quick lookup per entry; duplicate or unknown ids do no harm.
    auto removed = id_set(chunk_ids);
    remove_where([&](std::size_t i) { return removed.contains(chunk_ids_[i]); });
}

void VectorStore::remove_files(std::span<const std::int64_t> file_ids) {
    if (file_ids.empty()) return;
    auto removed = id_set(file_ids);
    remove_where([&](std::size_t i) { return removed.contains(file_ids_[i]); });
}

}  // namespace app_lib::indexer::vector_store
