// Whether the index queue may start a folder now: the folder's own active hours
// when both ends are set, else the global hours when enabled, else always.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/database.h"
#include "db/rows.h"

namespace app_lib::db {

// Whether `now` (minutes after midnight) lies in [start, end]; a window with
// start > end runs across midnight, and start == end covers the whole day.
bool within_window(std::int64_t start, std::int64_t end, std::int64_t now);

// Never fails: a failed lookup follows the global hours.
bool folder_within_active_hours(Database& db, std::string_view path, const ActiveHours& global);
// The same at a given time of day, in minutes after local midnight.
bool folder_within_active_hours(Database& db, std::string_view path, const ActiveHours& global,
                                std::int64_t now_minutes);

}  // namespace app_lib::db
