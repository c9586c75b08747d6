#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "semantic/vector_store/vector_store.h"

namespace app_lib::semantic::vector_store {
namespace {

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
            EXPECT_TRUE(std::equal(store.codes() + store.offset(i),
                                   store.codes() + store.offset(i) + store.length(i),
                                   alone.codes()));
        }
    }
}

// The copy's error bound holds for every entry, and an entry that is not
// finite gets no bound at all.
TEST(VectorStore, EightBitCopyStaysWithinItsBound) {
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
        double missed = 0;
        for (std::size_t j = 0; j < values.size(); ++j) {
            const double copy = double(store.codes()[store.offset(i) + j]) * store.code_scales()[i];
            missed += (values[j] - copy) * (values[j] - copy);
        }
        EXPECT_LE(std::sqrt(missed), store.residuals()[i]) << i;
        double norm = 0;
        for (float x : values) norm += double(x) * x;
        EXPECT_LE(store.residuals()[i], 0.01 * std::sqrt(norm) + 1e-29) << i;
    }
}

TEST(VectorStore, BecomesAMatrixAgainWhenOddEntriesAreRemoved) {
    VectorStore store = store_of(kEntries);
    store.remove_vectors(std::vector<std::int64_t>{3, 4});
    EXPECT_TRUE(store.is_matrix());
    EXPECT_EQ(store.offset(2), 4u);
    store.add({6, 40, std::vector<float>{1, 1}});
    EXPECT_EQ(store.size(), 4u);
    EXPECT_TRUE(store.is_matrix());
}

}  // namespace
}  // namespace app_lib::semantic::vector_store
