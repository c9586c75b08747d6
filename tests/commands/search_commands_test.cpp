// The search road through the dispatcher over a real database and engine:
// mode gate, supersede, the cut to topK, the detached history write; and the
// query analysis.
#include <gtest/gtest.h>

#include "support/command_harness.h"
#include "support/eventually.h"

namespace app_lib::test {
namespace {

// Builds the arguments of the search command. The mode goes inside filters, while topK stands
// beside them; the hybrid test passes its own mode through the last parameter.
json::Json keyword_search(std::string query, std::uint64_t top_k, std::string mode = "keyword") {
    return {{"query", std::move(query)}, {"topK", top_k}, {"filters", {{"mode", mode}}}};
}

class SearchCommands : public ::testing::Test {
  protected:
    // All three texts share "quarterly budget of" and differ in the last word. A search for
    // "budget" therefore matches three files, which lets a topK of 2 show a real cut.
    void SetUp() override {
        for (const char* name : {"alpha", "beta", "gamma"}) {
            auto stored = db().store_file_with_chunks(
                make_file(std::string("/docs/") + name + ".txt"),
                std::vector{make_chunk(0, std::string("quarterly budget of ") + name)});
            ASSERT_TRUE(stored) << stored.error().message();
        }
        (*harness.state().pipeline->index_changed)();  // as indexing does
    }
    db::Database& db() { return *harness.state().db; }
    // Reads at most ten rows; a database error ends the test through value().
    std::vector<db::SearchHistoryRow> history() { return db().list_search_history(10).value(); }

    CommandHarness harness;
};

TEST_F(SearchCommands, AnswersHitsCutToTopKAndRecordsTheTrimmedQuery) {
    // The spaces around the query must not reach the history, which is checked below to hold plain
    // "budget".
    auto found = harness.call("search", keyword_search("  budget  ", 2));
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_TRUE(found->is_array());
    EXPECT_EQ(found->size(), 2u);

    // The history row is written apart from the answer, so it may not exist yet when the call
    // returns. Reading it without waiting would make the test depend on timing.
    ASSERT_TRUE(eventually([&] { return !history().empty(); }));
    const auto rows = history();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].query, "budget");
    EXPECT_EQ(rows[0].search_mode, "keyword");
    // The count is taken after the cut: three files match, two are answered, and 2 is recorded.
    EXPECT_EQ(rows[0].result_count, 2);
}

TEST_F(SearchCommands, TopKZeroAnswersNothingButIsStillRecorded) {
    // Zero is a valid limit and not a request for a default: the answer is an empty array, and the
    // row records 0 results.
    auto found = harness.call("search", keyword_search("budget", 0));
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, json::OrderedJson::array());
    ASSERT_TRUE(eventually([&] { return !history().empty(); }));
    EXPECT_EQ(history()[0].result_count, 0);
}

TEST_F(SearchCommands, ANewSearchSupersedesTheRunningOne) {
    // Copies of a flag share one state. The copy put into the slot stands for a search in
    // progress, and cancelling it shows in the local one.
    runtime::CancelFlag running;
    *harness.state().search_cancel->lock() = running;
    ASSERT_TRUE(harness.call("search", keyword_search("budget", 5)));
    EXPECT_TRUE(running.is_cancelled());
    // The slot stays filled after the search has finished. This lock is held to the end of the
    // test, so a further search must not be started below it.
    auto slot = harness.state().search_cancel->lock();
    ASSERT_TRUE(slot->has_value());
    EXPECT_FALSE((*slot)->is_cancelled());  // the newest search's own flag
}

TEST_F(SearchCommands, GamingRefusesAndLeavesTheRunningSearchAlone) {
    runtime::CancelFlag running;
    *harness.state().search_cancel->lock() = running;
    harness.state().app_mode->store(tasks::AppMode::gaming);
    // The mode gate has to come before the step that supersedes the old search. Otherwise a
    // refused call would cancel a running search and give nothing in its place.
    auto refused = harness.call("search", keyword_search("budget", 5));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "mode_blocked:gaming");
    EXPECT_FALSE(running.is_cancelled());

    // Performance mode, unlike gaming, lets searches through.
    harness.state().app_mode->store(tasks::AppMode::performance);
    EXPECT_TRUE(harness.call("search", keyword_search("budget", 5)));
}

TEST_F(SearchCommands, ASearchCancelledBeforeItHoldsTheEngineAnswersNothing) {
    search::SearchFilters filters;
    filters.mode = search::SearchMode::keyword;
    // The engine is called directly, because the command would put its own fresh flag in place of
    // this one. A cancelled search is a success with no hits, not an error.
    filters.cancel_flag = runtime::CancelFlag();
    filters.cancel_flag->cancel();
    auto found = harness.search_engine->search("budget", filters, 10);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
}

TEST_F(SearchCommands, HybridModeWithoutAUsableRerankerKeepsTheFusedOrder) {
    // Only alpha.txt holds both words, while the other two match "budget" alone, so it must be the
    // one hit that survives a topK of 1.
    auto found = harness.call("search", keyword_search("budget alpha", 1, "hybrid"));
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0]["filename"], "alpha.txt");
}

TEST_F(SearchCommands, AnIndexChangeRefreshesWhatSearchesSee) {
    // The word occurs in this file alone, so the single hit can only come from the row stored
    // after the fixture's own refresh. The index_changed call is what makes that row visible to
    // searches.
    ASSERT_TRUE(db().store_file_with_chunks(make_file("/docs/late.txt"),
                                            std::vector{make_chunk(0, "zeppelin timetable")}));
    (*harness.state().pipeline->index_changed)();
    auto found = harness.call("search", keyword_search("zeppelin", 5));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0]["filename"], "late.txt");
}

TEST(AnalyzeQuery, IntentAndSuggestedExtensions) {
    CommandHarness harness;
    const std::vector<std::string> images = {"jpg", "jpeg", "png", "gif", "bmp", "webp", "tiff",
                                             "tif", "heic", "raw", "cr2", "nef", "arw"};
    struct Case {
        std::string query;
        std::string intent;
        std::vector<std::string> extensions;
    };
    // A query of spaces counts as empty. "PDF" suggests its extension in either case, but only as
    // a bare word, so "pdf," suggests none. In the screenshots query the image list is the whole
    // suggestion, and the PDF named there adds nothing to it.
    const Case cases[] = {
        {"", "neutral", {}},
        {"   ", "neutral", {}},
        {"Screenshots from the PDF", "visual", images},
        {"an invoice with an error", "code", {}},
        {"rapid", "code", {}},
        {"cvs", "document", {}},
        {"PDF", "neutral", {"pdf"}},
        {"pdf,", "neutral", {}},
        {"files not indexed", "neutral", {"txt", "md"}},
        {"presentation", "document", {"pptx", "ppt", "odp"}},
    };
    for (const Case& c : cases) {
        auto answer = harness.call("analyze_query", {{"query", c.query}});
        ASSERT_TRUE(answer) << c.query;
        EXPECT_EQ((*answer)["intent"], c.intent) << c.query;
        // Vectors compare in order, so the sequence of the suggested extensions is checked along
        // with their names.
        EXPECT_EQ((*answer)["suggested_extensions"].get<std::vector<std::string>>(), c.extensions)
            << c.query;
    }
}

}  // namespace
}  // namespace app_lib::test
