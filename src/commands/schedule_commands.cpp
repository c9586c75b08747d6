// Commands of the global re-scan schedule: whether it is on, every how many
// hours and at what time of day. The values are stored and read back only;
// nothing runs on them.
#include <charconv>
#include <optional>

#include "commands/command_results.h"
#include "commands/registry.h"

namespace app_lib::commands {

namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

constexpr std::int64_t kDefaultIntervalHours = 24;

// A failed read counts as no value.
std::optional<std::string> stored(db::Database& db, std::string_view key) {
    auto value = db.get_setting(key);
    if (!value) return std::nullopt;
    return *value;
}

// An optional "+" or "-", then digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

Status update_schedule(db::Database& db, bool enabled, std::int64_t interval_hours,
                       const std::string& time) {
    if (auto done = db.set_setting("schedule_enabled", enabled ? "true" : "false"); !done)
        return done;
    if (auto done = db.set_setting("schedule_interval_hours", std::to_string(interval_hours));
        !done) {
        return done;
    }
    return db.set_setting("schedule_time", time);
}

}  // namespace

void add_schedule_commands(app::HandlerTable& table) {
    table["get_schedule"] = [](const CommandArgs&, AppHandle& app) -> CommandResult {
        db::Database& db = *app.state().db;
        const auto last_run = stored(db, "schedule_last_run");
        return json::OrderedJson{
            {"enabled", stored(db, "schedule_enabled") == "true"},
            {"interval_hours", parse_signed(stored(db, "schedule_interval_hours").value_or("24"))
                                   .value_or(kDefaultIntervalHours)},
            {"last_run", last_run ? json::OrderedJson(*last_run) : json::OrderedJson(nullptr)},
            {"time", stored(db, "schedule_time").value_or("02:00")},
        };
    };
    table["update_schedule"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        return null_or_error(update_schedule(*app.state().db, args.boolean("enabled"),
                                             args.integer("intervalHours"), args.text("time")));
    };
}

}  // namespace app_lib::commands
