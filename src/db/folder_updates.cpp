/*
 * Changes single rows of the folders table, one SQL statement per call. The functions differ in
 * their statement and share one helper, which gets a connection from the database, binds the
 * values and hands back the status. None opens a transaction, so a caller that makes two of these
 * changes can end with only the first.
 */
#include "db/folder_updates.h"

namespace app_lib::db {
namespace {

// Values are bound to the question marks by position, so the arguments must follow the order of
// the SQL; in the updates the path comes last. Without a connection its error is returned and
// nothing runs.
template <typename... Args>
Status execute(Database& db, std::string_view sql, const Args&... args) {
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    return (*connection)->execute(sql, args...);
}

}  // namespace

// OR IGNORE turns a clash with an existing row into success, so the status does not tell whether a
// row was added.
Status insert_folder(Database& db, std::string_view path, std::string_view created_at) {
    return execute(db,
                   "INSERT OR IGNORE INTO folders (path, enabled, priority, file_count, "
                   "created_at) VALUES (?, 1, 0, 0, ?)",
                   path, created_at);
}

Status set_folder_priority(Database& db, std::string_view path, std::int64_t priority) {
    return execute(db, "UPDATE folders SET priority = ? WHERE path = ?", priority, path);
}

// Overwrites all three settings, so a caller that changes one must pass the present values of the
// others.
Status set_folder_media_flags(Database& db, std::string_view path, bool transcribe_audio,
                              bool analyze_video, std::int64_t max_media_minutes) {
    return execute(db,
                   "UPDATE folders SET transcribe_audio = ?, analyze_video = ?, "
                   "max_media_minutes = ? WHERE path = ?",
                   transcribe_audio, analyze_video, max_media_minutes, path);
}

Status set_folder_own_active_hours(Database& db, std::string_view path,
                                   std::optional<std::int64_t> start_min,
                                   std::optional<std::int64_t> end_min) {
    return execute(db,
                   "UPDATE folders SET active_hours_start = ?, active_hours_end = ? WHERE path = ?",
                   start_min, end_min, path);
}

Status set_folder_watcher_enabled(Database& db, std::string_view path, bool enabled) {
    return execute(db, "UPDATE folders SET watcher_enabled = ? WHERE path = ?", enabled, path);
}

// The statement names only the folders table; file rows under the path are not part of it.
Status delete_folder(Database& db, std::string_view path) {
    return execute(db, "DELETE FROM folders WHERE path = ?", path);
}

}  // namespace app_lib::db
