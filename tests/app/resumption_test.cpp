// What each start picks up from the last run: interrupted folders and summaries.
#include <gtest/gtest.h>

#include "app/resumption.h"
#include "support/db_test_database.h"
#include "support/recording_app.h"

namespace app_lib::app {
namespace {

// Each test seeds a fresh TestApp's database with leftover states, calls a resume function
// directly, then reads what the app recorded: queued paths, events or the database's own count.
// Folder rows go in through plain SQL, with "/b" before "/a", so the sorted queue cannot come from
// insertion order.
TEST(Resumption, RequeuesInterruptedFoldersInPathOrder) {
    test::TestApp test_app;
    for (auto [path, in_progress] : {std::pair{"/b", 1}, {"/a", 1}, {"/c", 0}}) {
        test::exec_sql(*test_app.state().db,
                       fmt::format("INSERT INTO folders (path, indexing_in_progress, created_at) "
                                   "VALUES ('{}', {}, 'x')",
                                   path, in_progress));
    }
    resume_interrupted_indexing(*test_app.app);
    EXPECT_EQ(test_app.queued_paths(), (std::vector<std::string>{"/a", "/b"}));
    // One event carrying the number 2, not one event per folder; "/c" was not in progress and is
    // not counted.
    EXPECT_EQ(test_app.app->payloads("indexing-resumed-on-launch"),
              std::vector<json::OrderedJson>{2});
}

TEST(Resumption, MakesInterruptedAndFailedSummariesAvailable) {
    test::TestApp test_app;
    db::Database& db = *test_app.state().db;
    for (auto [path, status] :
         {std::pair{"/d/a.txt", "in_progress"}, {"/d/b.txt", "failed"}, {"/d/c.txt", "done"}}) {
        const auto id = test::store_file(db, test::make_file(path)).value();
        ASSERT_TRUE(db.set_summary_status(id, status));
    }
    // The two are a.txt and c.txt.
    EXPECT_EQ(db.count_files_needing_summary().value(), 2u);  // not the failed one
    resume_interrupted_summaries(*test_app.app);
    // A different pair from the count above: a.txt was interrupted and b.txt had failed.
    EXPECT_EQ(test_app.app->payloads("ai-summary-resumed-on-launch"),
              std::vector<json::OrderedJson>{2});
    EXPECT_EQ(db.count_files_needing_summary().value(), 3u);  // the failed one is offered again
}

// With nothing to resume, no event goes out, not even one with a count of zero.
TEST(Resumption, NothingInterruptedSendsNothing) {
    test::TestApp test_app;
    resume_interrupted_indexing(*test_app.app);
    resume_interrupted_summaries(*test_app.app);
    EXPECT_TRUE(test_app.app->events().empty());
}

}  // namespace
}  // namespace app_lib::app
