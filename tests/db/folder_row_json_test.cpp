/*
 * Pins the JSON text of a folder row as whole strings, so a changed field name, order or null form
 * fails the test.
 */
#include <gtest/gtest.h>

#include "db/folder_row_json.h"
#include "support/wire_text.h"

namespace app_lib::db {
namespace {

TEST(FolderRowJson, WritesSixteenFieldsInOrderWithNulls) {
    FolderRow folder;
    folder.id = 7;
    folder.path = "/home/u/Docs";
    folder.enabled = true;
    // A negative priority shows that the sign is kept. The fields not set here show the defaults
    // of FolderRow, among them 30 media minutes and a watcher that is on.
    folder.priority = -2;
    EXPECT_EQ(
        test::wire_text(folder),
        R"({"id":7,"path":"/home/u/Docs","enabled":true,"priority":-2,"last_scan":null,)"
        R"("file_count":0,"schedule_interval":0,"transcribe_audio":false,"analyze_video":false,)"
        R"("max_media_minutes":30,"active_hours_start":null,"active_hours_end":null,)"
        R"("indexing_in_progress":false,"watcher_enabled":true,"scheduled_at":null,)"
        R"("fully_indexed_at":null})");

    folder.last_scan = "2024-01-01T00:00:00+00:00";
    folder.active_hours_start = 60;
    folder.active_hours_end = 1380;
    folder.fully_indexed_at = "2024-01-02T00:00:00+00:00";
    auto text = test::wire_text(folder);
    EXPECT_NE(text.find(R"("last_scan":"2024-01-01T00:00:00+00:00")"), std::string::npos);
    // The two fields are searched for as one piece, so they must also stay next to each other.
    EXPECT_NE(text.find(R"("active_hours_start":60,"active_hours_end":1380)"), std::string::npos);
    // The closing brace is part of the searched text and pins this field as the last.
    EXPECT_NE(text.find(R"("fully_indexed_at":"2024-01-02T00:00:00+00:00"})"), std::string::npos);

    EXPECT_EQ(test::wire_text(std::vector<FolderRow>{}), "[]");
    EXPECT_EQ(test::wire_text(std::vector{folder, folder}), "[" + text + "," + text + "]");
}

}  // namespace
}  // namespace app_lib::db
