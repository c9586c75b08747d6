// Active hours of folders.
#include "db/active_hours.h"

namespace app_lib::db {

namespace {

constexpr std::int64_t kMinutesPerDay = 24 * 60;

}  // namespace

bool within_window(std::int64_t start, std::int64_t end, std::int64_t now) {
    if (start == end) return true;
    if (start < end) return start <= now && now <= end;
    // For 22:00 to 06:00 (1320 to 360), 1380 passes the first test, 300 the second, and 720
    // neither.
    return now >= start || now <= end;
}

std::optional<std::int64_t> next_minute_within(const DayWindow& window, std::int64_t now) {
    // Stored windows may hold any number: the minutes of the day are tried in turn.
    for (std::int64_t ahead = 1; ahead <= kMinutesPerDay; ++ahead) {
        // The second modulo keeps the result in 0 to 1439 for a negative `now` as well: -10 with
        // ahead 1 gives -9, then 1431. As ahead starts at 1, the minute of `now` itself is tried
        // last.
        const std::int64_t minute =
            ((now + ahead) % kMinutesPerDay + kMinutesPerDay) % kMinutesPerDay;
        if (within_window(window.start, window.end, minute)) return minute;
    }
    return std::nullopt;
}

std::optional<DayWindow> global_window(const ActiveHours& global) {
    if (!global.enabled) return std::nullopt;
    return DayWindow{.start = global.start, .end = global.end};
}

std::optional<DayWindow> folder_active_window(Database& db, std::string_view path,
                                              const ActiveHours& global) {
    auto own = db.get_folder_active_hours(path);
    // The tests go from the lookup to the stored pair to each end; one end alone is ignored.
    if (own && *own && (*own)->first && (*own)->second) {
        return DayWindow{.start = *(*own)->first, .end = *(*own)->second};
    }
    return global_window(global);
}

}  // namespace app_lib::db
