// The settings table: one text value per key.
#include "db/settings.h"

#include "lib/time.h"

namespace app_lib::db {

// The outer result fails when the read fails; an absent key is a success holding nothing.
Result<std::optional<std::string>> Database::get_setting(std::string_view key) {
    return with_connection([&](Connection& connection) {
        return connection.query_optional(
            "SELECT value FROM settings WHERE key = ?", [](const Row& row) { return row.text(0); },
            key);
    });
}

Status Database::set_setting(std::string_view key, std::string_view value) {
    std::string updated_at = timefmt::now_rfc3339_utc();
    Status stored = with_connection([&](Connection& connection) {
        return connection.execute(
            "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, ?)", key, value,
            updated_at);
    });
    // Announced only after the write has succeeded, so whoever reacts can already read the new
    // value.
    if (stored) settings_changes_.announce();
    return stored;
}

Status set_settings(Database& db, std::span<const SettingValue> values) {
    if (values.empty()) return {};
    // One time stamp for the whole group, so keys written together carry the same `updated_at`.
    const std::string updated_at = timefmt::now_rfc3339_utc();
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    auto transaction = Transaction::begin(**connection);
    if (!transaction) return fail(transaction.error());
    for (const auto& [key, value] : values) {
        if (auto stored =
                (*connection)
                    ->execute(
                        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, ?)",
                        key, value, updated_at);
            !stored) {
            // Leaving without a commit lets the transaction's destructor roll back the keys
            // already written.
            return stored;
        }
    }
    Status committed = transaction->commit();
    // One announcement covers all the keys, and it waits for the commit so that no one is told of
    // values that could still be rolled back.
    if (committed) db.settings_changes().announce();
    return committed;
}

Status Database::delete_setting(std::string_view key) {
    Status deleted = with_connection([&](Connection& connection) {
        return connection.execute("DELETE FROM settings WHERE key = ?", key);
    });
    // Deleting an absent key also succeeds in SQL, so it is announced as well.
    if (deleted) settings_changes_.announce();
    return deleted;
}

bool get_bool_setting(Database& db, std::string_view key, bool default_value) {
    auto value = db.get_setting(key);
    if (!value || !*value || (*value)->empty()) return default_value;
    // The comparison is exact, so "TRUE" and "1" both read as false.
    return **value == "true";
}

}  // namespace app_lib::db
