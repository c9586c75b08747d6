// Active hours of folders.
#include "db/active_hours.h"

#include <ctime>

namespace app_lib::db {
std::int64_t local_minutes_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour * 60 + local.tm_min;
}

bool within_window(std::int64_t start, std::int64_t end, std::int64_t now) {
    if (start == end) return true;
    if (start < end) return start <= now && now <= end;
    return now >= start || now <= end;
}

bool folder_within_active_hours(Database& db, std::string_view path, const ActiveHours& global) {
    return folder_within_active_hours(db, path, global, local_minutes_now());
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
