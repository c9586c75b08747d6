// Writes of single folder rows that the folder commands make: registration,
// the per-folder switches and settings, and removal. A path names its row
// exactly (byte for byte); a path without a row changes nothing and is no error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/database.h"
#include "lib/error.h"

namespace app_lib::db {

// Inserts the row of a new folder (enabled, priority 0, no files); an existing
// row of that path is left as it is.
Status insert_folder(Database& db, std::string_view path, std::string_view created_at);
Status set_folder_priority(Database& db, std::string_view path, std::int64_t priority);
Status set_folder_media_flags(Database& db, std::string_view path, bool transcribe_audio,
                              bool analyze_video, std::int64_t max_media_minutes);
Status set_folder_own_active_hours(Database& db, std::string_view path,
                                   std::optional<std::int64_t> start_min,
                                   std::optional<std::int64_t> end_min);
Status set_folder_watcher_enabled(Database& db, std::string_view path, bool enabled);
Status delete_folder(Database& db, std::string_view path);

}  // namespace app_lib::db
