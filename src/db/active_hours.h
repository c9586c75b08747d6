// The active hours that apply to a folder: its own when both ends are set,
// else the global hours when enabled, else none (any time).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/database.h"
#include "db/rows.h"

namespace app_lib::db {

// A window of the day, in minutes after local midnight.
struct DayWindow {
    std::int64_t start = 0;
    std::int64_t end = 0;

    friend bool operator==(const DayWindow&, const DayWindow&) = default;
};

// Whether `now` (minutes after midnight) lies in [start, end]; a window with
// start > end runs across midnight, and start == end covers the whole day.
bool within_window(std::int64_t start, std::int64_t end, std::int64_t now);
// The first minute of the day after `now` at which the window holds; none
// when it holds at no minute of the day.
std::optional<std::int64_t> next_minute_within(const DayWindow& window, std::int64_t now);

// The global hours as a window; none while they are off.
std::optional<DayWindow> global_window(const ActiveHours& global);
// The window that applies to the folder; none: any time. A failed lookup
// follows the global hours.
std::optional<DayWindow> folder_active_window(Database& db, std::string_view path,
                                              const ActiveHours& global);

}  // namespace app_lib::db
