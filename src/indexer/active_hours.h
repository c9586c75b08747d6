// When folders may be indexed: the global window of the day (the setting
// `active_hours_global`) and a folder's own window, which replaces it. Read by
// the folder run, the vector fill, the queue worker, the sweep and the
// background summaries.
#pragma once

#include <optional>
#include <string_view>

#include "db/active_hours.h"
#include "db/database.h"
#include "db/rows.h"
#include "lib/clock.h"
#include "lib/time.h"

namespace app_lib::indexer {

// The stored JSON object {"enabled": bool, "start": int, "end": int}; a
// missing, unreadable or malformed setting is a disabled window, and a key of
// another JSON type (a fraction, a number past the signed range) reads as
// false or 0. Never fails.
db::ActiveHours read_global_active_hours(db::Database& db);

// The window that applies to `folder`, or with none, to work that spans
// folders (the global one); none: any time. Never fails.
std::optional<db::DayWindow> active_window(db::Database& db,
                                           std::optional<std::string_view> folder);

// Where the present time of `clock` stands to a window (none: any time).
struct HoursNow {
    bool within = true;
    // Outside: when the window next holds; none when it never does.
    std::optional<timefmt::TimePoint> opens_at = std::nullopt;
};
HoursNow hours_now(const std::optional<db::DayWindow>& window, Clock& clock);

// Whether the folder may be indexed at the present local time. Never fails.
bool is_within_active_hours(db::Database& db, std::string_view folder);

}  // namespace app_lib::indexer
