/*
 * Checks the JSON text of the background summary record by comparing whole strings, so the names,
 * order and formatting of its members are all fixed here.
 */
#include <gtest/gtest.h>

#include "background_summary/records.h"
#include "support/wire_text.h"

namespace app_lib::background_summary {
namespace {

TEST(BackgroundSummaryState, WritesTheStartUpRecordAndSetValues) {
    // A default record writes its unset optional members as null and does not leave them out, so
    // the member list stays the same.
    EXPECT_EQ(test::wire_text(BackgroundSummaryState{}),
              R"({"enabled":false,"paused_by_user":false,"stopped_by_user":false,"done":0,)"
              R"("total":0,"current_folder_path":null,"current_folder_done":0,)"
              R"("current_folder_total":0,"current":null,"pause_reason":null})");

    // The numbers differ from one another and from zero, so a swapped or dropped member changes
    // the text.
    BackgroundSummaryState state{.enabled = true,
                                 .paused_by_user = false,
                                 .stopped_by_user = true,
                                 .done = 3,
                                 .total = 9,
                                 .current_folder_path = "/d",
                                 .current_folder_done = 1,
                                 .current_folder_total = 2,
                                 .current = "/d/a.pdf",
                                 .pause_reason = "Stopped by you"};
    // Filled optional members become plain JSON strings in the places where null stood.
    EXPECT_EQ(test::wire_text(state),
              R"({"enabled":true,"paused_by_user":false,"stopped_by_user":true,"done":3,)"
              R"("total":9,"current_folder_path":"/d","current_folder_done":1,)"
              R"("current_folder_total":2,"current":"/d/a.pdf","pause_reason":"Stopped by you"})");
}

}  // namespace
}  // namespace app_lib::background_summary
