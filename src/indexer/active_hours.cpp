/*
 * Decides whether work may run now by reducing the global setting and a folder's own hours to one
 * window, then holding the clock's local minute against it. The setting is read and parsed anew on
 * each call; nothing is kept between calls. Window and clock reach the comparison as arguments, so
 * a caller can bring its own clock, while the yes-or-no question for a folder uses the system
 * clock.
 */
#include "indexer/active_hours.h"

#include <cstdint>
#include <limits>

#include "lib/clock.h"
#include "lib/json.h"

namespace app_lib::indexer {
namespace {

std::int64_t signed_or_zero(const json::Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return 0;
    // The range is tested while the value is still unsigned: 9223372036854775808 is one past the
    // signed maximum and would not survive the signed read below.
    if (found->is_number_unsigned() &&
        found->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return 0;
    }
    return found->get<std::int64_t>();
}

}  // namespace

db::ActiveHours read_global_active_hours(db::Database& db) {
    auto stored = db.get_setting("active_hours_global");
    // Each test guards the next dereference: the read's result, the optional value, then its text.
    if (!stored || !*stored || (*stored)->empty()) return {};
    auto value = json::parse_strict(**stored);
    if (!value || !value->is_object()) return {};
    auto enabled = value->find("enabled");
    return db::ActiveHours{
        .start = signed_or_zero(*value, "start"),
        .end = signed_or_zero(*value, "end"),
        .enabled = enabled != value->end() && enabled->is_boolean() && enabled->get<bool>(),
    };
}

std::optional<db::DayWindow> active_window(db::Database& db,
                                           std::optional<std::string_view> folder) {
    const db::ActiveHours global = read_global_active_hours(db);
    return folder ? db::folder_active_window(db, *folder, global) : db::global_window(global);
}

HoursNow hours_now(const std::optional<db::DayWindow>& window, Clock& clock) {
    if (!window) return {};
    const std::int64_t minute = clock.local_minute_of_day();
    if (db::within_window(window->start, window->end, minute)) return {};
    const std::optional<std::int64_t> opens = db::next_minute_within(*window, minute);
    return {.within = false,
            .opens_at = opens ? std::optional(clock.next_local_minute(*opens)) : std::nullopt};
}

bool is_within_active_hours(db::Database& db, std::string_view folder) {
    return hours_now(active_window(db, folder), system_clock()).within;
}

}  // namespace app_lib::indexer
