/*
 * Checks how a reranker's judgement is mixed into the scores of an already fused result list. The
 * expected numbers follow 0.4 times the fused score divided by the best fused score, plus 0.6
 * times the reader's score, after which the list is sorted again. Literal ranks take precedence
 * over that mix. The last tests go through the outer entry point, where a short list or a reranker
 * that may not run returns the hits as they came.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "search/rerank_blend.h"

namespace app_lib::search {
namespace {

// The name and text derive from the id, so hit(7, 1.0) is f7.txt with "text 7". The literal rank
// keeps its default, which puts all such hits in the same place and leaves their order to the
// score.
SearchResult hit(std::int64_t file_id, double score) {
    SearchResult result;
    result.file_id = file_id;
    result.filename = "f" + std::to_string(file_id) + ".txt";
    result.chunk_text = "text " + std::to_string(file_id);
    result.score = score;
    result.relevance = Relevance::high;
    return result;
}

std::vector<std::int64_t> ids(const std::vector<SearchResult>& hits) {
    std::vector<std::int64_t> out;
    for (const auto& h : hits) out.push_back(h.file_id);
    return out;
}

TEST(RerankBlend, MixesReaderAndFusedScoresThenResorts) {
    // The best fused score is 2.0, so hit 2 gets 0.4 * 1.0 / 2.0 + 0.6 * 1.0 = 0.8 and passes hit
    // 1, which gets 0.4 + 0.3 = 0.7.
    const auto blended = blend_reranker_scores({hit(1, 2.0), hit(2, 1.0), hit(3, -1.0)},
                                               std::vector<float>{0.5f, 1.0f, 0.9f});
    EXPECT_EQ(ids(blended), (std::vector<std::int64_t>{2, 1, 3}));
    EXPECT_NEAR(blended[0].score, 0.2 + 0.6, 1e-6);
    EXPECT_NEAR(blended[1].score, 0.4 + 0.3, 1e-6);   // best fused hit, reader 0.5
    EXPECT_NEAR(blended[2].score, 0.0 + 0.54, 1e-6);  // negative fused part clamped
    EXPECT_EQ(blended[0].relevance, Relevance::high);
}

// NaN compares false with everything, so left in place it would spoil both the search for the best
// score and the sort. Its fused part counts as 0, leaving 0.6 * 0.5 = 0.3.
TEST(RerankBlend, ANaNFusedScoreBlendsAsZero) {
    const auto blended =
        blend_reranker_scores({hit(1, 1.0), hit(2, std::nan(""))}, std::vector<float>{0.1f, 0.5f});
    EXPECT_EQ(ids(blended), (std::vector<std::int64_t>{1, 2}));
    EXPECT_NEAR(blended[0].score, 0.4 + 0.06, 1e-6);
    EXPECT_NEAR(blended[1].score, 0.3, 1e-6);
}

// With a best score of 0 there is nothing to divide by, so the fused part drops out and the order
// rests on 0.6 * 0.8 = 0.48 against 0.6 * 0.1 = 0.06.
TEST(RerankBlend, NonPositiveBestScoreLeavesTheReaderAlone) {
    const auto blended =
        blend_reranker_scores({hit(1, 0.0), hit(2, -3.0)}, std::vector<float>{0.1f, 0.8f});
    EXPECT_EQ(ids(blended), (std::vector<std::int64_t>{2, 1}));
    EXPECT_NEAR(blended[0].score, 0.48, 1e-6);
}

TEST(RerankBlend, EqualBlendedScoresKeepFusedOrderAndUnscoredHitsKeepTheirScore) {
    const auto equal =
        blend_reranker_scores({hit(1, 1.0), hit(2, 1.0)}, std::vector<float>{0.5f, 0.5f});
    EXPECT_EQ(ids(equal), (std::vector<std::int64_t>{1, 2}));

    // Two reader scores for three hits: the first two blend to 0.4 and 0.36, while the third has
    // no counterpart, keeps its raw 0.95 and so sorts first.
    const auto partial = blend_reranker_scores({hit(1, 1.0), hit(2, 0.9), hit(3, 0.95)},
                                               std::vector<float>{0.0f, 0.0f});
    EXPECT_EQ(ids(partial), (std::vector<std::int64_t>{3, 1, 2}));
    EXPECT_DOUBLE_EQ(partial[0].score, 0.95);
}

SearchResult literal(std::int64_t file_id, double score, LiteralRank rank) {
    SearchResult result = hit(file_id, score);
    result.literal.rank = rank;
    return result;
}

// A cross-encoder that prefers everything else: the literal answers keep
// their places, and its judgement orders the files within each place.
TEST(RerankBlend, ACrossEncoderBuriesNoLiteralAnswer) {
    using R = LiteralRank;
    // By the plain mix the first case would score 0.4, 0.42, 0.92 and 0.82 and put file 3 on top;
    // the ranks must hold it back. In the second, file 2 passes file 1 because both share a rank,
    // yet file 3 with 0.96 may not pass file 1 with 0.4.
    const struct {
        const char* name;
        std::vector<SearchResult> fused;
        std::vector<float> reader;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {"every place keeps its files",
         {literal(1, 1.0, R::every_term), literal(2, 0.9, R::some_terms),
          literal(3, 0.8, R::meaning_only), literal(4, 0.7, R::meaning_only)},
         {0.0f, 0.1f, 1.0f, 0.9f},
         {1, 2, 3, 4}},
        {"within a place the cross-encoder decides",
         {literal(1, 1.0, R::every_term), literal(2, 0.95, R::every_term),
          literal(3, 0.9, R::some_terms), literal(4, 0.85, R::meaning_only)},
         {0.0f, 1.0f, 1.0f, 1.0f},
         {2, 1, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto blended = blend_reranker_scores(c.fused, c.reader);
        EXPECT_EQ(ids(blended), c.expected);
        // The scores must fall along with the final order, so that sorting by score later does not
        // undo the ranks.
        for (std::size_t i = 1; i < blended.size(); ++i)
            EXPECT_GE(blended[i - 1].score, blended[i].score);
    }
}

TEST(RerankBlend, PassagesNameTheFileBeforeTheSnippet) {
    EXPECT_EQ(rerank_passages({hit(7, 1.0)}), (std::vector<std::string>{"[f7.txt] text 7"}));
}

TEST(RerankResults, FewerThanTwoHitsNeverReachTheReranker) {
    const semantic::reranker::RerankerState no_model{};  // touching it would crash
    EXPECT_TRUE(rerank_results(no_model, "q", {}).empty());
    // The score must be untouched: a blend would give a lone hit at least 0.4, as it would be the
    // best one.
    const auto one = rerank_results(no_model, "q", {hit(1, 0.3)});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].score, 0.3);
}

TEST(RerankResults, WithoutAnAllowedRerankerTheListIsUnchanged) {
    const auto lite = semantic::reranker::new_reranker_state("/nonexistent", true, "lite");
    // The hits go in with the lower score first, so getting 1, 2 back shows that the list was not
    // even sorted again.
    const auto out = rerank_results(lite, "q", {hit(1, 0.2), hit(2, 0.9)});
    EXPECT_EQ(ids(out), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(out[0].score, 0.2);
}

}  // namespace
}  // namespace app_lib::search
