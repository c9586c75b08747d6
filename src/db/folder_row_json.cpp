/*
 * Turns one folder row into a JSON object whose keys are the column names that list_folders
 * selects, in the same order.
 */
#include "db/folder_row_json.h"

#include "lib/record_json.h"

namespace app_lib::db {

using record_json::optional_value;

// The fields are listed by hand, so a field added to FolderRow stays out of the answer until it
// gets a line here. Fields that may be empty pass through optional_value; the others are given as
// they are.
json::OrderedJson to_json(const FolderRow& folder) {
    return {
        {"id", folder.id},
        {"path", folder.path},
        {"enabled", folder.enabled},
        {"priority", folder.priority},
        {"last_scan", optional_value(folder.last_scan)},
        {"file_count", folder.file_count},
        {"schedule_interval", folder.schedule_interval},
        {"transcribe_audio", folder.transcribe_audio},
        {"analyze_video", folder.analyze_video},
        {"max_media_minutes", folder.max_media_minutes},
        {"active_hours_start", optional_value(folder.active_hours_start)},
        {"active_hours_end", optional_value(folder.active_hours_end)},
        {"indexing_in_progress", folder.indexing_in_progress},
        {"watcher_enabled", folder.watcher_enabled},
        {"scheduled_at", optional_value(folder.scheduled_at)},
        {"fully_indexed_at", optional_value(folder.fully_indexed_at)},
    };
}

}  // namespace app_lib::db
