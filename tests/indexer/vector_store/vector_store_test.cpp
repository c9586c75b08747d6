/*
 * Checks the vector store against a plain list of the same entries, above all when some embeddings
 * do not have the store's dimension. One helper fills a store from such a list and another reads
 * it back, so whole contents can be compared with one equality. The tests then follow what must
 * stay in step through adding and removing: the order of entries, the norm kept for each, the
 * offsets, and whether the store counts as a matrix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "indexer/vector_store/vector_store.h"

namespace app_lib::indexer::vector_store {
namespace {

// Owns its numbers, where an entry read from the store is copied by range. The defaulted equality
// compares the ids and each component exactly.
struct Plain {
    std::int64_t chunk_id, file_id;
    std::vector<float> embedding;
    friend bool operator==(const Plain&, const Plain&) = default;
};

std::vector<Plain> contents(const VectorStore& store) {
    std::vector<Plain> out;
    for (std::size_t i = 0; i < store.size(); ++i) {
        auto e = store.entry(i);
        out.push_back({e.chunk_id, e.file_id, {e.embedding.begin(), e.embedding.end()}});
    }
    return out;
}

VectorStore store_of(const std::vector<Plain>& entries, std::size_t dimension = 2) {
    VectorStore store(dimension);
    for (const auto& e : entries) store.add({e.chunk_id, e.file_id, e.embedding});
    return store;
}

// With a dimension of 2, chunk 3 is too long and chunk 4 is empty; either would keep the store
// from being a matrix. Chunk 3's norm is the root of 9 + 16 + 25 = 50.
const std::vector<Plain> kEntries = {
    {1, 10, {1, 0}}, {2, 10, {0, 1}}, {3, 20, {3, 4, 5}}, {4, 30, {}}, {5, 20, {2, 2}},
};

TEST(VectorStore, KeepsEntriesInInsertionOrderWithTheirNorms) {
    VectorStore store = store_of(kEntries);
    EXPECT_EQ(contents(store), kEntries);
    EXPECT_EQ(store.dimension(), 2u);
    EXPECT_FALSE(store.is_matrix());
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
    // Each case starts from a full store. File ids 10, 30 and 77, for example, take chunks 1 and
    // 2, then 4, and nothing for 77, which leaves 3 and 5.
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
            // The expected norm comes from a store holding just this entry, so a norm left at its
            // old place after a removal shows up as a mismatch.
            EXPECT_FLOAT_EQ(store.norms()[i], store_of({expected[i]}).norms()[0]);
        }
    }
}

TEST(VectorStore, BecomesAMatrixAgainWhenOddEntriesAreRemoved) {
    VectorStore store = store_of(kEntries);
    // Chunks 3 and 4 are the two of odd length. Without them, chunks 1, 2 and 5 lie two numbers
    // apart, so the entry at index 2 starts at 2 * 2 = 4.
    store.remove_vectors(std::vector<std::int64_t>{3, 4});
    EXPECT_TRUE(store.is_matrix());
    EXPECT_EQ(store.offset(2), 4u);
    store.add({6, 40, std::vector<float>{1, 1}});
    EXPECT_EQ(store.size(), 4u);
    EXPECT_TRUE(store.is_matrix());
}

}  // namespace
}  // namespace app_lib::indexer::vector_store
