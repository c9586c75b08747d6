/*
 * Checks the similarity search over a vector store and the dot product and 8-bit coding kernels
 * beneath it. Kernel tests run each fast routine beside its scalar counterpart on the same input,
 * while search tests compare hits with hand-worked rankings or with one of two plain searches
 * written here. One plain search uses scalar arithmetic, so its scores are compared within a
 * tolerance; the other uses the fast kernels and the store's own norms, so its scores must be
 * equal. Random data comes from generators with fixed seeds, which makes the order of draws part
 * of each test. One test changes the kernel family limit and sets it again at its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_set>
#include <vector>

#include "ml/cpu_features.h"
#include "semantic/vector_store/dot_kernels.h"
#include "semantic/vector_store/similarity_search.h"

namespace app_lib::semantic::vector_store {
namespace {

// The generator is taken by reference, so each call moves it on: successive calls give different
// vectors, and adding or reordering calls changes all data drawn later in that test.
std::vector<float> random_vector(std::mt19937& rng, std::size_t length) {
    std::normal_distribution<float> normal;
    std::vector<float> v(length);
    for (auto& x : v) x = normal(rng);
    return v;
}

// The search as plainly written: score everything, stable sort, cut.
std::vector<VectorHit> reference_search(const VectorStore& store, const std::vector<float>& query,
                                        std::size_t k, std::optional<std::int64_t> excluded) {
    if (store.empty() || query.size() != store.dimension()) return {};
    float qnorm = std::sqrt(scalar::dot(query.data(), query.data(), query.size()));
    // Leaving here keeps the division by qnorm below away from zero.
    if (qnorm < kZeroNorm) return {};
    std::vector<VectorHit> hits;
    for (std::size_t i = 0; i < store.size(); ++i) {
        auto e = store.entry(i);
        // Excluded entries are dropped before the sort and the cut, so they never use up one of
        // the k places.
        if (excluded && e.file_id == *excluded) continue;
        // The dot product covers the values both sides have, but the norm below covers the whole
        // entry. For the query {1, 0, 0} and an entry {3, 0, 0, 4}, d is 3 and n is 5, giving 0.6
        // rather than 1.
        float d = scalar::dot(query.data(), e.embedding.data(),
                              std::min(e.embedding.size(), query.size()));
        float n =
            std::sqrt(scalar::dot(e.embedding.data(), e.embedding.data(), e.embedding.size()));
        hits.push_back({e.chunk_id, e.file_id, n < kZeroNorm ? 0.0f : d / (qnorm * n)});
    }
    // Stability leaves equal scores in store order, which is the tie rule the tests hold the
    // search to. The comparison is a valid ordering only without NaN scores, so this reference
    // suits stores free of NaN values.
    std::stable_sort(hits.begin(), hits.end(), [](auto& a, auto& b) { return a.score > b.score; });
    if (hits.size() > k) hits.resize(k);
    return hits;
}

// Ids must match rank by rank, while scores may differ by 1e-5 because the two sides may add up
// their products in a different order. The size check comes first so that the loop can't index
// past the shorter list; when it fails it leaves only this helper, and the calling test goes on.
void expect_same_hits(const std::vector<VectorHit>& got, const std::vector<VectorHit>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].chunk_id, want[i].chunk_id) << "rank " << i;
        EXPECT_NEAR(got[i].score, want[i].score, 1e-5f) << "rank " << i;
    }
}

TEST(DotKernels, FastPathAgreesWithScalarOnOddSizes) {
    std::mt19937 rng(1);
    // The lengths sit on and around multiples of 8, so both whole blocks and leftovers of
    // different sizes are met, and 0 covers a sum with no terms.
    for (std::size_t length : {0u, 1u, 7u, 8u, 15u, 17u, 384u, 385u, 512u}) {
        for (std::size_t rows : {1u, 3u, 4u, 9u}) {
            auto query = random_vector(rng, length);
            auto matrix = random_vector(rng, rows * length);
            std::vector<float> fast(rows), plain(rows);
            dot_rows(query.data(), matrix.data(), rows, length, fast.data());
            scalar::dot_rows(query.data(), matrix.data(), rows, length, plain.data());
            for (std::size_t r = 0; r < rows; ++r) {
                // The tolerance grows with the result: 1e-4 around zero, about 0.005 for a product
                // of 50. A purely relative one would shrink to nothing where large terms cancel.
                EXPECT_NEAR(fast[r], plain[r], 1e-4f * (1 + std::abs(plain[r]))) << length;
                EXPECT_NEAR(dot(query.data(), matrix.data() + r * length, length), plain[r],
                            1e-4f * (1 + std::abs(plain[r])));
            }
        }
    }
}

TEST(SimilaritySearch, NoHitsWhenNothingCanBeCompared) {
    VectorStore empty(3);
    EXPECT_TRUE(search_similar_vectors(empty, std::vector<float>{1, 0, 0}, 5, {}).empty());

    VectorStore store(3);
    store.add({1, 1, std::vector<float>{1, 0, 0}});
    // The stored vector would score 1 against {1, 0, 0}, so each call below fails to match for a
    // single reason: a query of the wrong length, a query without a direction, or a k of 0.
    EXPECT_TRUE(search_similar_vectors(store, std::vector<float>{1, 0}, 5, {}).empty());
    EXPECT_TRUE(search_similar_vectors(store, std::vector<float>{0, 0, 0}, 5, {}).empty());
    EXPECT_TRUE(search_similar_vectors(store, std::vector<float>{1, 0, 0}, 0, {}).empty());
}

TEST(SimilaritySearch, RanksTiesZeroVectorsShortEntriesAndOpposites) {
    VectorStore store(3);
    store.add({1, 1, std::vector<float>{0, 0, 0}});     // zero vector: score 0
    store.add({2, 1, std::vector<float>{-1, 0, 0}});    // opposite: -1, last
    store.add({3, 2, std::vector<float>{2, 0, 0}});     // 1
    store.add({4, 3, std::vector<float>{1, 0, 0}});     // 1, tie after 3
    store.add({5, 4, std::vector<float>{1, 1}});        // short: over its own length, 1/sqrt2
    store.add({6, 5, std::vector<float>{0, 1, 0, 9}});  // long: dot over the query's length
    auto hits = search_similar_vectors(store, std::vector<float>{1, 0, 0}, 10, {});
    ASSERT_EQ(hits.size(), 6u);
    std::vector<std::int64_t> order;
    for (auto& h : hits) order.push_back(h.chunk_id);
    EXPECT_EQ(order, (std::vector<std::int64_t>{3, 4, 5, 1, 6, 2}));
    EXPECT_FLOAT_EQ(hits[0].score, 1.0f);
    EXPECT_FLOAT_EQ(hits[2].score, 1.0f / std::sqrt(2.0f));
    // Compared exactly, since a zero vector's score is set to 0 and not computed; dividing 0 by a
    // zero norm would give NaN.
    EXPECT_EQ(hits[3].score, 0.0f);
    EXPECT_FLOAT_EQ(hits[5].score, -1.0f);
    EXPECT_EQ(hits[3].file_id, 1);

    auto top2 = search_similar_vectors(store, std::vector<float>{1, 0, 0}, 2, {});
    expect_same_hits(top2, {hits[0], hits[1]});
    // The last argument is a file id, not a chunk id. File 2 holds only chunk 3, the former first
    // hit, so the rest move up one rank, and chunk 2, which belongs to file 1, stays last.
    auto without_file_2 = search_similar_vectors(store, std::vector<float>{1, 0, 0}, 10, 2);
    expect_same_hits(without_file_2, {hits[1], hits[2], hits[3], hits[4], hits[5]});
}

// Large enough for the parallel path; many identical vectors make ties that
// cross the ranges of different threads.
TEST(SimilaritySearch, MatchesThePlainSearchOnALargeStore) {
    std::mt19937 rng(7);
    const std::size_t dimension = 64, count = 40000;
    VectorStore store(dimension);
    std::vector<std::vector<float>> distinct;
    for (int i = 0; i < 50; ++i) distinct.push_back(random_vector(rng, dimension));
    for (std::size_t i = 0; i < count; ++i) {
        // 7919 leaves 19 when divided by 50, which shares no factor with 50, so every run of 50
        // entries uses each distinct vector once and each vector ends up stored 800 times.
        store.add({static_cast<std::int64_t>(i), static_cast<std::int64_t>(i % 97),
                   distinct[(i * 7919) % distinct.size()]});
    }
    ASSERT_TRUE(store.is_matrix());
    // The query equals entries 37, 87, 137 and so on, 800 in all. Even k = 500 is filled by these
    // ties alone, ending at chunk 24987 when no file is excluded, so a wrong tie order shows up as
    // wrong ids.
    auto query = distinct[3];
    for (std::size_t k : {1u, 60u, 500u}) {
        for (std::optional<std::int64_t> excluded :
             {std::optional<std::int64_t>{}, std::optional<std::int64_t>{5}}) {
            expect_same_hits(search_similar_vectors(store, query, k, excluded),
                             reference_search(store, query, k, excluded));
        }
    }
}

// A removal moves the last rows into its holes; equal scores still rank in
// the order their chunks were made, on the full scan and through the copy.
TEST(SimilaritySearch, TiesKeepChunkOrderAfterARemovalMovesRows) {
    for (const std::size_t count : {10u, 20000u}) {
        VectorStore store(8);
        for (std::size_t i = 0; i < count; ++i) {
            // Identical vectors give every entry the same score, so the tie rule alone decides the
            // ranking.
            store.add({static_cast<std::int64_t>(i), 1, std::vector<float>(8, 1.0f)});
        }
        const std::int64_t removed[] = {0, 2, 5};
        store.remove_vectors(removed);
        // A removal that closed the gaps in order would leave chunk 1 in the first row, and the
        // test would then pass without trying the case it is for.
        ASSERT_NE(store.chunk_ids()[0], 1) << "the removal no longer moves rows";
        const auto hits = search_similar_vectors(store, std::vector<float>(8, 1.0f), 6, {});
        std::vector<std::int64_t> order;
        for (const auto& hit : hits) order.push_back(hit.chunk_id);
        // The six lowest ids left after removing 0, 2 and 5. With 10 entries seven survive and
        // only chunk 9 is cut.
        EXPECT_EQ(order, (std::vector<std::int64_t>{1, 3, 4, 6, 7, 8})) << count << " entries";
    }
}

// Every entry scored with the search's own kernel, NaN last, ties in store order.
std::vector<VectorHit> same_kernel_search(const VectorStore& store, const std::vector<float>& query,
                                          std::size_t k,
                                          const std::unordered_set<std::int64_t>* allowed) {
    // There are no guards here: the query must have a nonzero norm, and each entry must hold at
    // least as many values as the query, because the row product below reads that many from it.
    const float qnorm = std::sqrt(dot(query.data(), query.data(), query.size()));
    std::vector<VectorHit> hits;
    for (std::size_t i = 0; i < store.size(); ++i) {
        auto e = store.entry(i);
        if (allowed && !allowed->contains(e.file_id)) continue;
        float d;
        dot_rows(query.data(), e.embedding.data(), 1, query.size(), &d);
        const float n = store.norms()[i];
        // A NaN norm fails the comparison with kZeroNorm, so such an entry takes the division and
        // scores NaN instead of 0.
        hits.push_back({e.chunk_id, e.file_id, n < kZeroNorm ? 0.0f : d / (qnorm * n)});
    }
    // Ordering by raw NaN would break the strict weak ordering the sort requires, as NaN compares
    // false with everything. Minus infinity lies below any real cosine, so NaN scores go last and
    // tie with one another.
    const auto key = [](float s) { return std::isnan(s) ? -INFINITY : s; };
    std::stable_sort(hits.begin(), hits.end(),
                     [&](auto& a, auto& b) { return key(a.score) > key(b.score); });
    if (hits.size() > k) hits.resize(k);
    return hits;
}

// Large stores are scanned through their 8-bit copy first; the hits must be
// those of scoring every entry from its full values, to the bit. Near
// duplicates differ by less than the copy can tell apart; entries of small
// whole numbers are their own copy, so only the query's coding errs on them.
TEST(SimilaritySearch, FirstPassOverTheCopyKeepsTheFullScansHits) {
    struct Case {
        const char* name;
        float spread;          // of the near duplicates around a few centres; 0: none
        bool damaged_entries;  // zero vectors and NaN values among them
        bool some_files;
        bool whole_numbers = false;
    } cases[] = {
        {"random", 0.0f, false, false},
        {"near duplicates", 1e-4f, false, false},
        {"zero and NaN entries", 1e-3f, true, false},
        {"among some files", 1e-4f, true, true},
        {"exactly coded entries", 0.0f, false, false, true},
    };
    for (const Case& c : cases) {
        // Seeding afresh gives every case the same five centres and keeps a change to one case
        // from altering the data of the next.
        std::mt19937 rng(11);
        const std::size_t dimension = 48, count = 30000;
        std::vector<std::vector<float>> centres;
        for (int i = 0; i < 5; ++i) centres.push_back(random_vector(rng, dimension));
        std::normal_distribution<float> noise(0.0f, c.spread);
        VectorStore store(dimension);
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<float> v =
                c.spread > 0 ? centres[i % centres.size()] : random_vector(rng, dimension);
            for (float& x : v) x += c.spread > 0 ? noise(rng) : 0.0f;
            if (c.whole_numbers) {
                // With v[0] set to 127 and the others held within 126, the largest magnitude is
                // 127, so one step of the code is worth exactly 1. A draw of 0.3 becomes 2.4, then
                // 2, and its code is 2 as well.
                for (float& x : v) x = std::clamp(std::round(x * 8.0f), -126.0f, 126.0f);
                v[0] = 127.0f;
            }
            // Each kind of damage hits 30 of the 30000 entries. Indexes ending in 7 or 8 never
            // belong to centres[1], so the query's own near duplicates stay intact.
            if (c.damaged_entries && i % 1000 == 7) std::fill(v.begin(), v.end(), 0.0f);
            if (c.damaged_entries && i % 1000 == 8) v[3] = NAN;
            store.add({static_cast<std::int64_t>(i), static_cast<std::int64_t>(i % 101), v});
        }
        // Each of these files holds 297 entries, 891 together, so even k = 400 can be filled. Only
        // 179 of them lie around the query's centre, which makes the largest k rank entries of
        // other centres too.
        std::unordered_set<std::int64_t> files = {3, 50, 100};
        // Null means no filter. The one pointer picks the search under test and tells the
        // reference what to skip, so the two can't disagree about the files.
        const auto* allowed = c.some_files ? &files : nullptr;
        const auto query = centres[1];
        for (std::size_t k : {1u, 40u, 400u}) {
            const auto got = allowed ? search_similar_vectors_in_files(store, query, k, *allowed)
                                     : search_similar_vectors(store, query, k, {});
            const auto want = same_kernel_search(store, query, k, allowed);
            ASSERT_EQ(got.size(), want.size()) << c.name;
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].chunk_id, want[i].chunk_id)
                    << c.name << " k " << k << " rank " << i;
                // NaN is unequal to itself, so the second condition is what lets two NaN scores
                // count as the same.
                EXPECT_TRUE(got[i].score == want[i].score ||
                            (std::isnan(got[i].score) && std::isnan(want[i].score)))
                    << c.name << " rank " << i;
            }
        }
    }
}

// Products of codes are exact on every path, for every remainder length and
// at the extremes of the codes, where a 16-bit pair sum would overflow if a
// path multiplied unsigned by signed codes without care.
TEST(DotKernels, CodeRowsAreExactOnEveryPath) {
    std::mt19937 rng(2);
    // -128 is left out: codes run evenly from -127 to 127, the range that scaling the largest
    // magnitude to 127 can yield.
    std::uniform_int_distribution<int> byte(-127, 127);
    const auto random_codes = [&](std::size_t n) {
        std::vector<std::int8_t> codes(n);
        for (auto& x : codes) x = static_cast<std::int8_t>(byte(rng));
        return codes;
    };
    struct Fill {
        const char* name;
        std::int8_t query, row;  // 0: random
    } fills[] = {{"random", 0, 0}, {"both -127", -127, -127}, {"opposite", 127, -127}};
    for (const ml::KernelFamily family : {ml::KernelFamily::Avx2, ml::KernelFamily::Avx512}) {
        ml::limit_kernel_family(family);
        for (const Fill& fill : fills) {
            for (std::size_t length : {0u, 1u, 7u, 31u, 32u, 33u, 64u, 65u, 127u, 384u, 385u}) {
                for (std::size_t rows : {1u, 3u, 4u, 9u}) {
                    auto query = random_codes(length);
                    auto codes = random_codes(rows * length);
                    // Random codes are drawn even when a fill then overwrites them, so the
                    // generator advances equally for every fill.
                    if (fill.query) std::fill(query.begin(), query.end(), fill.query);
                    if (fill.row) std::fill(codes.begin(), codes.end(), fill.row);
                    std::vector<std::int32_t> fast(rows), plain(rows);
                    dot_code_rows(query.data(), codes.data(), rows, length, fast.data());
                    scalar::dot_code_rows(query.data(), codes.data(), rows, length, plain.data());
                    // Integer sums have no rounding, so equality is required. The largest here,
                    // 385 products of -127 by -127, is 6209665: far beyond 16 bits, well within
                    // 32.
                    EXPECT_EQ(fast, plain) << ml::cpu_kernel_family() << " " << fill.name << " "
                                           << length << " x " << rows;
                }
            }
        }
    }
    // Leaves the limit at Avx512 whichever family the loop ran last. The checks above don't end
    // the test on failure, so this line is still reached.
    ml::limit_kernel_family(ml::KernelFamily::Avx512);
}

// The fast coding gives the scalar path's codes and scale, and a bound that
// holds, for ordinary, all-zero, tiny (below what a multiplication can scale)
// and non-finite entries of every remainder length.
TEST(DotKernels, CodingAgreesWithScalarAndBoundsWhatTheCopyMisses) {
    std::mt19937 rng(3);
    std::vector<std::vector<float>> entries;
    for (std::size_t length : {0u, 1u, 7u, 8u, 17u, 384u})
        entries.push_back(random_vector(rng, length));
    entries.push_back(std::vector<float>(16, 0.0f));
    entries.push_back({1e-38f, -3e-39f, 2e-45f, 0, 0, 0, 0, 0, 5e-39f});
    auto with_inf = random_vector(rng, 24);
    with_inf[9] = INFINITY;
    entries.push_back(with_inf);
    auto with_nan = random_vector(rng, 12);
    // Index 11 is the last of 12 values, past the only full group of eight, so the NaN has to be
    // noticed among the leftovers.
    with_nan[11] = NAN;
    entries.push_back(with_nan);
    for (const auto& values : entries) {
        SCOPED_TRACE(testing::Message() << values.size() << " values");
        std::vector<std::int8_t> fast(values.size()), plain(values.size());
        const Coded fast_coded = encode_codes(values.data(), values.size(), fast.data());
        const Coded plain_coded = scalar::encode_codes(values.data(), values.size(), plain.data());
        EXPECT_EQ(fast, plain);
        EXPECT_EQ(fast_coded.scale, plain_coded.scale);
        if (!std::isfinite(plain_coded.residual)) {
            // Equality can hold only for an infinity, since a NaN would not equal itself; a
            // residual that isn't finite must therefore be infinite on both paths. No finite miss
            // could be measured for such an entry, so the rest is skipped.
            EXPECT_EQ(fast_coded.residual, plain_coded.residual);
            continue;
        }
        EXPECT_NEAR(fast_coded.residual, plain_coded.residual, 1e-6f * plain_coded.residual);
        double missed = 0.0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Worked in double, where a code times a float scale is exact. If the largest value is
            // 1.27, the scale is 0.01, and 0.503 is coded as 50 and misses by 0.003.
            const double error = double(values[i]) - double(fast[i]) * fast_coded.scale;
            missed += error * error;
        }
        // The residual must not fall below the true length of the error. By the Cauchy-Schwarz
        // inequality, a product taken with the copy strays from the real one by at most the other
        // vector's norm times this length, and a smaller figure would understate that.
        EXPECT_LE(std::sqrt(missed), fast_coded.residual);
    }
}

// Values so small that 127 / max|value| overflows a float, down to a largest
// value whose scale rounds to zero: the codes stay proportional to the values
// (no NaN reaches the conversion to 8 bits), on every path, and the copy of
// such an entry is charged to its residual.
TEST(DotKernels, CodesEntriesWhoseLargestValueIsSubnormal) {
    // The check below divides by the first value, so each entry must start with its largest
    // magnitude, and that value must be positive.
    const std::vector<std::vector<float>> entries = {
        {1e-44f, 0.0f, -3e-45f},
        {1.4e-45f, 0.0f, 0.0f, -1.4e-45f, 0.0f, 0.0f, 0.0f, 0.0f, 1.4e-45f},
        {2e-40f, -1e-40f, 0.0f, 5e-41f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 7e-41f},
    };
    for (const auto& values : entries) {
        SCOPED_TRACE(testing::Message() << values.size() << " values, largest " << values[0]);
        std::vector<std::int8_t> fast(values.size()), plain(values.size());
        const Coded coded = encode_codes(values.data(), values.size(), fast.data());
        scalar::encode_codes(values.data(), values.size(), plain.data());
        EXPECT_EQ(fast, plain);
        double norm = 0.0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The expected code comes from the floats as stored, not as written. 1e-44 is held as
            // 7 of the smallest float steps and -3e-45 as -2, so the code is 127 * -2 / 7, about
            // -36.3, hence -36; the written decimals would suggest -38.
            const double proportional = std::nearbyint(127.0 * values[i] / values[0]);
            EXPECT_EQ(int{fast[i]}, static_cast<int>(proportional)) << i;
            // When the scale is zero the copy stands for nothing and the error is the whole value.
            // The second entry then misses about 2.4e-45, between the floats 1.4e-45 and 2.8e-45,
            // so its residual has to be rounded up to remain a bound.
            const double error = double(values[i]) - double(fast[i]) * coded.scale;
            norm += error * error;
        }
        EXPECT_TRUE(std::isfinite(coded.residual));
        EXPECT_LE(std::sqrt(norm), coded.residual);
    }
}

}  // namespace
}  // namespace app_lib::semantic::vector_store
