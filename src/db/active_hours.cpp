// Active hours of folders.
#include "db/active_hours.h"

#include "lib/clock.h"

namespace app_lib::db {
bool within_window(std::int64_t start, std::int64_t end, std::int64_t now) {
    if (start == end) return true;
    if (start < end) return start <= now && now <= end;
    return now >= start || now <= end;
}

bool folder_within_active_hours(Database& db, std::string_view path, const ActiveHours& global) {
    return folder_within_active_hours(db, path, global, system_clock().local_minute_of_day());
}

bool folder_within_active_hours(Database& db, std::string_view path, const ActiveHours& global,
                                std::int64_t now_minutes) {
    auto own = db.get_folder_active_hours(path);
    if (own && *own && (*own)->first && (*own)->second) {
        return within_window(*(*own)->first, *(*own)->second, now_minutes);
    }
    if (!global.enabled) return true;
    return within_window(global.start, global.end, now_minutes);
}

}  // namespace app_lib::db
