/*
 * Checks the steps between a search and the prompt for an answer: choosing hits, describing them
 * as citations, cleaning the chat history and setting the token budget. The inputs are built by
 * hand, so no index or model takes part. Hits come from one helper that derives the file name from
 * the id, and the selection test tells hits apart by their scores.
 */
#include "llm/answer_retrieval.h"

#include <gtest/gtest.h>

namespace app_lib::llm {
namespace {

// Callers set further fields, such as the location, on the returned value.
search::SearchResult hit(std::int64_t file_id, double score, std::string text = "text") {
    search::SearchResult result;
    result.file_id = file_id;
    result.filename = "f" + std::to_string(file_id) + ".txt";
    result.score = score;
    result.chunk_text = std::move(text);
    return result;
}

std::vector<double> scores(const std::vector<search::SearchResult>& hits) {
    std::vector<double> found;
    for (const auto& h : hits) found.push_back(h.score);
    return found;
}

// A file gives at most two hits. The first five left are kept at any score, so 0.04 passes in
// fifth place, while later ones must reach a threshold: here 0.07 passes and 0.03 does not. Eight
// is the most that are kept.
TEST(SelectExcerptHits, TwoPerFileFiveWhateverTheScoreThenAThreshold) {
    struct Case {
        std::vector<search::SearchResult> hits;
        std::vector<double> kept;
    };
    std::vector<search::SearchResult> one_file;
    for (int i = 0; i < 10; ++i) one_file.push_back(hit(1, 0.9 - i * 0.01));
    std::vector<search::SearchResult> twelve_files;
    // One hit for each file, with equal high scores, so neither the limit per file nor the
    // threshold applies and just the total of eight is left to cut.
    for (int i = 0; i < 12; ++i) twelve_files.push_back(hit(i, 0.9));
    const Case cases[] = {
        {one_file, {0.9, 0.89}},
        {{hit(1, 0.9), hit(2, 0.5), hit(3, 0.3), hit(4, 0.2), hit(5, 0.04), hit(6, 0.03),
          hit(7, 0.02)},
         {0.9, 0.5, 0.3, 0.2, 0.04}},
        {{hit(1, 0.9), hit(2, 0.5), hit(3, 0.3), hit(4, 0.2), hit(5, 0.1), hit(6, 0.07),
          hit(7, 0.02)},
         {0.9, 0.5, 0.3, 0.2, 0.1, 0.07}},
        // The third hit of file 1 is dropped before the first five are counted.
        {{hit(1, 0.9), hit(1, 0.8), hit(1, 0.7), hit(2, 0.01), hit(3, 0.01), hit(4, 0.01),
          hit(5, 0.01)},
         {0.9, 0.8, 0.01, 0.01, 0.01}},
        {twelve_files, std::vector<double>(8, 0.9)},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(scores(select_excerpt_hits(c.hits)), c.kept);
}

TEST(AnswerRetrieval, CitationSnippetsAndNumbers) {
    std::string long_text;
    // Two bytes each in UTF-8: 200 characters are 400 bytes, which shows whether the snippet is
    // cut by characters or by bytes.
    for (int i = 0; i < 200; ++i) long_text += "ü";
    auto first = hit(4, 0.5, long_text);
    first.source_location = "Page 2";
    const json::OrderedJson citations = citations_json({first, hit(5, 0.2, "short")});
    ASSERT_EQ(citations.size(), 2u);
    EXPECT_EQ(citations[0]["n"], 1);
    EXPECT_EQ(citations[1]["n"], 2);
    EXPECT_EQ(citations[0]["snippet"].get<std::string>().size(), 320u);  // 160 characters
    EXPECT_EQ(citations[0]["source_location"], "Page 2");
    // A hit without a location gives a JSON null, not an empty string.
    EXPECT_EQ(citations[1]["source_location"], nullptr);
    EXPECT_EQ(citations[1]["snippet"], "short");
}

TEST(AnswerRetrieval, HistoryPinnedNamesAndBudget) {
    // Two of the five turns remain. Roles are matched by exact case, so `User` is dropped like
    // `system`; content is trimmed, and a turn left empty by that is dropped too.
    const std::vector<ChatTurn> turns = {{"user", "  hi  "},
                                         {"system", "rules"},
                                         {"User", "shouted"},
                                         {"assistant", " \n "},
                                         {"assistant", "hello"}};
    const auto kept = answer_history(turns);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].role, llm::PromptRole::user);
    EXPECT_EQ(kept[0].content, "hi");
    EXPECT_EQ(kept[1].role, llm::PromptRole::assistant);
    EXPECT_EQ(kept[1].content, "hello");
    // A name is listed once, at the place of its first hit.
    EXPECT_EQ(pinned_names({hit(1, 1), hit(2, 1), hit(1, 1)}),
              (std::vector<std::string>{"f1.txt", "f2.txt"}));

    // Three excerpts of 150 characters make 450, which counts as sparse and gets the short budget
    // at temperature zero. Two of 300 make 600, which no longer does.
    const AnswerBudget short_context =
        answer_budget(std::vector<std::string>(3, std::string(150, 'x')));
    EXPECT_TRUE(short_context.sparse);
    EXPECT_EQ(short_context.max_tokens, 80u);
    EXPECT_EQ(short_context.temperature, 0.0f);
    const AnswerBudget long_context =
        answer_budget(std::vector<std::string>(2, std::string(300, 'x')));
    EXPECT_FALSE(long_context.sparse);
    EXPECT_EQ(long_context.max_tokens, 250u);
    EXPECT_FLOAT_EQ(long_context.temperature, 0.2f);
    std::string umlauts;
    for (int i = 0; i < 599; ++i) umlauts += "ü";  // 1198 bytes, 599 characters
    // One character below the 600 that are enough above. Counted in bytes it would be 1198 and not
    // sparse.
    EXPECT_TRUE(answer_budget({umlauts}).sparse);
}

}  // namespace
}  // namespace app_lib::llm
