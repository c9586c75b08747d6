// When folders may be indexed: the global window of the day (the setting
// `active_hours_global`) and a folder's own window, which replaces it. Read by
// the folder run, the queue worker and the sweep.
#pragma once

#include <string_view>

#include "db/active_hours.h"
#include "db/database.h"
#include "db/rows.h"

namespace app_lib::indexer {

// The stored JSON object {"enabled": bool, "start": int, "end": int}; a
// missing, unreadable or malformed setting is a disabled window, and a key of
// another JSON type (a fraction, a number past the signed range) reads as
// false or 0. Never fails.
db::ActiveHours read_global_active_hours(db::Database& db);

// Whether the folder may be indexed at the present local time. Never fails.
bool is_within_active_hours(db::Database& db, std::string_view folder);
// The same by the global hours alone, for work that spans folders.
bool is_within_global_active_hours(db::Database& db);

}  // namespace app_lib::indexer
