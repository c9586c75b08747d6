/*
 * Checks the in-memory store: the order of its entries, removal by chunk and by file, and the
 * values kept beside each entry, namely its norm and an 8-bit copy with a scale and an error
 * bound. store_of builds a store from plain records and contents turns it back into them, so whole
 * stores compare with ==. Derived values are checked against a store that holds the same entry
 * alone. Removal is tested in both forms of the store, since mixed lengths keep their order while
 * a matrix of equal rows may be reordered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "semantic/vector_store/vector_store.h"

namespace app_lib::semantic::vector_store {
namespace {

// The defaulted comparison covers both ids and the exact float values, so entries with NaN would
// never compare equal.
struct Plain {
    std::int64_t chunk_id, file_id;
    std::vector<float> embedding;
    friend bool operator==(const Plain&, const Plain&) = default;
};

// Copies the values out, so the result stays usable when the store changes afterwards.
std::vector<Plain> contents(const VectorStore& store) {
    std::vector<Plain> out;
    for (std::size_t i = 0; i < store.size(); ++i) {
        auto e = store.entry(i);
        out.push_back({e.chunk_id, e.file_id, {e.embedding.begin(), e.embedding.end()}});
    }
    return out;
}

// The dimension is declared, not derived from the entries, which allows stores whose entries have
// other lengths.
VectorStore store_of(const std::vector<Plain>& entries, std::size_t dimension = 2) {
    VectorStore store(dimension);
    for (const auto& e : entries) store.add({e.chunk_id, e.file_id, e.embedding});
    return store;
}

// Entries 3 and 4, with three values and none, keep a store of dimension 2 from being a matrix.
// Files 10 and 20 own two chunks each, so removing a file can take more than one entry.
const std::vector<Plain> kEntries = {
    {1, 10, {1, 0}}, {2, 10, {0, 1}}, {3, 20, {3, 4, 5}}, {4, 30, {}}, {5, 20, {2, 2}},
};

TEST(VectorStore, KeepsEntriesInInsertionOrderWithTheirNorms) {
    VectorStore store = store_of(kEntries);
    EXPECT_EQ(contents(store), kEntries);
    EXPECT_EQ(store.dimension(), 2u);
    EXPECT_FALSE(store.is_matrix());
    // Entry 3 is {3, 4, 5}: 9 + 16 + 25 = 50. An empty entry has norm 0.
    EXPECT_FLOAT_EQ(store.norms()[2], std::sqrt(50.0f));
    EXPECT_EQ(store.norms()[3], 0.0f);
}

TEST(VectorStore, RemovesChunksAndFilesKeepingTheRestInOrder) {
    struct Case {
        std::vector<std::int64_t> chunk_ids, file_ids;
        std::vector<std::int64_t> kept_chunks;
    } cases[] = {
        {{}, {}, {1, 2, 3, 4, 5}}, {{99, -1}, {}, {1, 2, 3, 4, 5}}, {{2, 4}, {}, {1, 3, 5}},
        {{1, 2, 3, 4, 5}, {}, {}}, {{}, {20}, {1, 2, 4}},           {{}, {10, 30, 77}, {3, 5}},
    };
    // Both removals run in each case, and an empty list changes nothing. Ids that are not stored,
    // such as 99, -1 and file 77, are passed over.
    for (const auto& c : cases) {
        VectorStore store = store_of(kEntries);
        store.remove_vectors(c.chunk_ids);
        store.remove_files(c.file_ids);
        std::vector<Plain> expected;
        for (const auto& e : kEntries) {
            if (std::find(c.kept_chunks.begin(), c.kept_chunks.end(), e.chunk_id) !=
                c.kept_chunks.end()) {
                expected.push_back(e);
            }
        }
        EXPECT_EQ(contents(store), expected);
        for (std::size_t i = 0; i < store.size(); ++i) {
            const VectorStore alone = store_of({expected[i]});
            EXPECT_FLOAT_EQ(store.norms()[i], alone.norms()[0]);
            // The 8-bit copy moves with its entry.
            EXPECT_EQ(store.code_scales()[i], alone.code_scales()[0]);
            EXPECT_EQ(store.residuals()[i], alone.residuals()[0]);
            // The codes lie in one flat array, so offset(i) has to be recomputed after a removal.
            // In the single-entry store the codes start at 0.
            EXPECT_TRUE(std::equal(store.codes() + store.offset(i),
                                   store.codes() + store.offset(i) + store.length(i),
                                   alone.codes()));
        }
    }
}

// In a store of whole rows a removal moves the last entries into its holes:
// every kept entry keeps its vector and 8-bit copy, the saved entries stay in
// front of the newer ones, and the saved ones removed are remembered.
TEST(VectorStore, RemovalFromAMatrixKeepsEachEntryWholeAndTheSavedOnesInFront) {
    // Entry i has chunk id i, so ids below 10 are the saved ones and an id doubles as an index
    // into `entries`. The cases empty the saved part, empty the newer part, hit the end of both,
    // mix them or remove nothing.
    constexpr std::int64_t kSaved = 10, kAll = 16;
    struct Case {
        std::vector<std::int64_t> removed;
    } cases[] = {
        {{0, 3, 9, 11, 15}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {{10, 11, 12, 13, 14, 15}},
        {{9, 15}},
        {{0, 10}},
        {{}},
    };
    for (const auto& c : cases) {
        std::vector<Plain> entries;
        for (std::int64_t i = 0; i < kAll; ++i)
            entries.push_back({i, i / 3, {float(i), float(i * i % 7) - 3}});
        VectorStore store = store_of({entries.begin(), entries.begin() + kSaved});
        // Everything present at this call counts as saved; what is added afterwards counts as
        // newer.
        store.begin_save();
        for (std::int64_t i = kSaved; i < kAll; ++i) {
            const auto& e = entries[static_cast<std::size_t>(i)];
            store.add({e.chunk_id, e.file_id, e.embedding});
        }
        store.remove_vectors(c.removed);
        const auto is_removed = [&](std::int64_t id) {
            return std::ranges::find(c.removed, id) != c.removed.end();
        };

        ASSERT_TRUE(store.is_matrix());
        ASSERT_EQ(store.size(), kAll - c.removed.size());
        std::vector<RemovedEntry> removed_saved;
        for (const auto& e : entries) {
            // Newer entries that are removed are not recorded. Removing 0, 3, 9, 11 and 15 records
            // 0, 3 and 9 and leaves 7 saved entries out of 11.
            if (e.chunk_id < kSaved && is_removed(e.chunk_id))
                removed_saved.push_back({e.chunk_id, e.file_id});
        }
        EXPECT_EQ(std::vector(store.removed_entries().begin(), store.removed_entries().end()),
                  removed_saved);
        EXPECT_EQ(store.saved_entries(), kSaved - removed_saved.size());
        std::vector<std::int64_t> kept;
        for (std::size_t i = 0; i < store.size(); ++i) {
            const auto e = store.entry(i);
            // Holds in both directions: an id is below 10 exactly when its position is in the
            // saved part. In the first case positions 0 to 6 are saved ones and 7 to 10 newer.
            EXPECT_EQ(e.chunk_id < kSaved, i < store.saved_entries()) << e.chunk_id;
            const Plain& original = entries[static_cast<std::size_t>(e.chunk_id)];
            EXPECT_EQ((Plain{e.chunk_id, e.file_id, {e.embedding.begin(), e.embedding.end()}}),
                      original);
            const VectorStore alone = store_of({original});
            EXPECT_EQ(store.norms()[i], alone.norms()[0]);
            EXPECT_EQ(store.code_scales()[i], alone.code_scales()[0]);
            EXPECT_EQ(store.residuals()[i], alone.residuals()[0]);
            EXPECT_TRUE(std::equal(store.codes() + store.offset(i),
                                   store.codes() + store.offset(i) + 2, alone.codes()));
            kept.push_back(e.chunk_id);
        }
        // Positions are free to change within each part, so ids are compared as a set. The right
        // size, no duplicates and no removed id together mean that exactly the others remain.
        std::ranges::sort(kept);
        EXPECT_TRUE(std::ranges::adjacent_find(kept) == kept.end());
        EXPECT_TRUE(std::ranges::none_of(kept, is_removed));
    }
}

// The copy's error bound holds for every entry, and an entry that is not
// finite gets no bound at all.
TEST(VectorStore, EightBitCopyStaysWithinItsBound) {
    // The values cover rounding, empty and all-zero entries, and magnitudes whose squares
    // underflow or overflow a float.
    const std::vector<std::vector<float>> entries = {{1, 0},   {0.3f, -0.7f, 2.5f}, {},
                                                     {0, 0},   {1e-30f, -3e-31f},   {1e30f, 2},
                                                     {1, NAN}, {INFINITY, 1}};
    VectorStore store(2);
    for (std::size_t i = 0; i < entries.size(); ++i)
        store.add({static_cast<std::int64_t>(i), 1, entries[i]});
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& values = entries[i];
        const bool finite =
            std::all_of(values.begin(), values.end(), [](float x) { return std::isfinite(x); });
        if (!finite) {
            EXPECT_TRUE(std::isinf(store.residuals()[i])) << i;
            continue;
        }
        // The sums run in double, since 1e30 squared is 1e60 and far beyond the float range.
        double missed = 0;
        for (std::size_t j = 0; j < values.size(); ++j) {
            const double copy = double(store.codes()[store.offset(i) + j]) * store.code_scales()[i];
            missed += (values[j] - copy) * (values[j] - copy);
        }
        // The residual must be at least the Euclidean distance between the entry and its codes
        // times the scale.
        EXPECT_LE(std::sqrt(missed), store.residuals()[i]) << i;
        double norm = 0;
        for (float x : values) norm += double(x) * x;
        // Keeps the bound useful as well as valid: at most 1% of the norm, or about 0.026 for
        // {0.3, -0.7, 2.5}. The tiny constant covers zero and near-zero entries.
        EXPECT_LE(store.residuals()[i], 0.01 * std::sqrt(norm) + 1e-29) << i;
    }
}

TEST(VectorStore, BecomesAMatrixAgainWhenOddEntriesAreRemoved) {
    VectorStore store = store_of(kEntries);
    store.remove_vectors(std::vector<std::int64_t>{3, 4});
    EXPECT_TRUE(store.is_matrix());
    // Entries 1, 2 and 5 remain with two values each, so the third one starts at value 4.
    EXPECT_EQ(store.offset(2), 4u);
    store.add({6, 40, std::vector<float>{1, 1}});
    EXPECT_EQ(store.size(), 4u);
    EXPECT_TRUE(store.is_matrix());
}

}  // namespace
}  // namespace app_lib::semantic::vector_store
