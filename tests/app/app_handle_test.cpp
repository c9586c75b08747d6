// The progress reporter built from the application handle: every record is
// broadcast as `indexing-progress` and kept as the state's last progress.
#include <gtest/gtest.h>

#include "app/app_handle.h"
#include "support/recording_app.h"

namespace app_lib::app {
namespace {

TEST(AppHandle, ProgressIsBroadcastAndTheNewestRecordKept) {
    test::TestApp test_app;
    EXPECT_EQ(test_app.state().pipeline->last_progress->get(),
              std::nullopt);  // nothing reported yet

    const auto reporter = index_queue::indexing_progress_reporter(
        test_app.app, test_app.state().pipeline->last_progress);
    const indexer::IndexingProgress first{
        .stage = "extracting", .files_found = 3, .current_file = "a.txt"};
    const indexer::IndexingProgress second{.stage = "complete", .files_found = 7};
    indexer::report_progress(reporter, first);
    indexer::report_progress(reporter, second);

    EXPECT_EQ(test_app.app->progress(), (std::vector{first, second}));
    EXPECT_EQ(test_app.state().pipeline->last_progress->get(), second);
    ASSERT_EQ(test_app.app->events().size(), 2u);
    EXPECT_EQ(test_app.app->events()[0].name, "indexing-progress");
}

}  // namespace
}  // namespace app_lib::app
