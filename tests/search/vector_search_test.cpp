/*
 * Exercises vector search over a small in-memory store and the cache that turns query texts into
 * vectors. The search tests give known directions to a three-dimensional store and compare the
 * order of the returned chunk ids. The cache tests use a fake embedder whose counter reveals
 * whether a lookup was answered from memory or embedded again.
 */
#include <gtest/gtest.h>

#include "search/query_embedding_cache.h"
#include "search/vector_search.h"
#include "support/fake_text_embedder.h"

namespace app_lib::search {
namespace {

using semantic::vector_store::VectorStore;

// Chunk ids count up from 100 in list order, so the position of an entry tells its id: the fourth
// one is chunk 103.
VectorStore store_of(std::initializer_list<std::pair<std::int64_t, std::vector<float>>> entries) {
    VectorStore store(3);
    std::int64_t chunk = 100;
    for (const auto& [file, values] : entries) store.add({chunk++, file, values});
    return store;
}

std::vector<std::int64_t> chunk_ids(const std::vector<VectorHit>& hits) {
    std::vector<std::int64_t> ids;
    for (const auto& hit : hits) ids.push_back(hit.chunk_id);
    return ids;
}

TEST(SearchVectorsInFiles, CosineOrderTiesAndFileRestriction) {
    const VectorStore store =
        store_of({{1, {1, 0, 0}}, {2, {0, 0, 0}}, {2, {2, 0, 0}}, {3, {1, 1, 0}}, {1, {0, 1, 0}}});
    const std::vector<float> query = {1, 0, 0};
    // A null file set means no restriction. Length does not matter to cosine, so {2, 0, 0} scores
    // 2 / 2 = 1, level with {1, 0, 0}, while {1, 1, 0} scores 1 / sqrt(2).
    const auto all = search_vectors_in_files(store, query, 10, nullptr);
    // Equal scores (chunks 100 and 102) keep store order; the zero vector scores 0.
    EXPECT_EQ(chunk_ids(all), (std::vector<std::int64_t>{100, 102, 103, 101, 104}));
    EXPECT_FLOAT_EQ(all[2].score, 1.0f / std::sqrt(2.0f));
    EXPECT_EQ(all[3].score, 0.0f);
    // The limit cuts after ranking: chunk 102 gets in ahead of chunk 101, which comes earlier in
    // the store.
    EXPECT_EQ(chunk_ids(search_vectors_in_files(store, query, 2, nullptr)),
              (std::vector<std::int64_t>{100, 102}));

    const std::unordered_set<std::int64_t> only_three = {3};
    EXPECT_EQ(chunk_ids(search_vectors_in_files(store, query, 10, &only_three)),
              (std::vector<std::int64_t>{103}));
    // An empty set differs from a null pointer: it admits no file, so nothing is returned.
    const std::unordered_set<std::int64_t> none;
    EXPECT_TRUE(search_vectors_in_files(store, query, 10, &none).empty());

    // A zero query has no direction to compare, and four values do not fit a store of three. Both
    // give an empty result, as does an empty store.
    const std::vector<float> zero = {0, 0, 0};
    const std::vector<float> wrong_length = {1, 0, 0, 0};
    EXPECT_TRUE(search_vectors_in_files(store, zero, 10, nullptr).empty());
    EXPECT_TRUE(search_vectors_in_files(store, wrong_length, 10, nullptr).empty());
    EXPECT_TRUE(search_vectors_in_files(VectorStore(3), query, 10, nullptr).empty());
}

constexpr std::size_t kDimension = 8;

TEST(QueryEmbeddingCache, EmbedsOnceKeepsTheRecentAndEvictsTheOldest) {
    // The test keeps its own shared pointer so that it can read the counter after handing the
    // embedder to the cache.
    auto embedder = std::make_shared<test::FakeTextEmbedder>(kDimension);
    QueryEmbeddingCache cache(kDimension);
    EXPECT_FALSE(cache.get_query_embedding("report"));  // no embedder yet
    EXPECT_EQ(cache.size(), 0u);

    cache.reset_query_embedder(embedder);
    const auto first = cache.get_query_embedding("report");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, test::FakeTextEmbedder::vector_for("report", kDimension));
    EXPECT_EQ(cache.get_query_embedding("report"), first);
    EXPECT_EQ(embedder->texts_embedded, 1u);
    // Keys are the bytes as given.
    cache.get_query_embedding("Report");
    cache.get_query_embedding(" report");
    EXPECT_EQ(embedder->texts_embedded, 3u);

    // "report" is used again and again while 250 other queries pass through.
    for (int i = 0; i < 250; ++i) {
        // Only one new query comes between two uses of "report", so it stays among the most recent
        // although it was inserted first. Eviction by insertion order would lose it.
        cache.get_query_embedding("query " + std::to_string(i));
        cache.get_query_embedding("report");
    }
    EXPECT_EQ(cache.size(), QueryEmbeddingCache::kCapacity);
    // Taken before the lookups, so an unchanged count proves that both were hits.
    const std::size_t embedded = embedder->texts_embedded;
    cache.get_query_embedding("report");
    cache.get_query_embedding("query 249");
    EXPECT_EQ(embedder->texts_embedded, embedded);
    cache.get_query_embedding("query 0");  // evicted long ago
    EXPECT_EQ(embedder->texts_embedded, embedded + 1);
}

TEST(QueryEmbeddingCache, FailuresAreNotCachedAndResetEmpties) {
    auto embedder = std::make_shared<test::FakeTextEmbedder>(kDimension);
    QueryEmbeddingCache cache(kDimension);
    cache.reset_query_embedder(embedder);
    // A failed batch must leave no entry behind, or the retry below would keep failing. The
    // failure does not raise the counter either, which is why it reads 1 after the retry.
    embedder->fail_batches = true;
    EXPECT_FALSE(cache.get_query_embedding("tax"));
    EXPECT_EQ(cache.size(), 0u);
    embedder->fail_batches = false;
    EXPECT_TRUE(cache.get_query_embedding("tax"));
    EXPECT_EQ(embedder->texts_embedded, 1u);

    auto replacement = std::make_shared<test::FakeTextEmbedder>(kDimension);
    // Vectors of the former embedder must not answer for the new one, so the same text is embedded
    // again.
    cache.reset_query_embedder(replacement);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_TRUE(cache.get_query_embedding("tax"));
    EXPECT_EQ(replacement->texts_embedded, 1u);

    // An embedder whose vectors do not fit the store gives nothing.
    QueryEmbeddingCache mismatched(kDimension + 1);
    mismatched.reset_query_embedder(embedder);
    EXPECT_FALSE(mismatched.get_query_embedding("tax"));
}

}  // namespace
}  // namespace app_lib::search
