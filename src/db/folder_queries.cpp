// Queries of the folders table and the compaction of the database file.
#include "db/database.h"

#include <vector>

#include "lib/time.h"

namespace app_lib::db {

// Reads the rows in path order, then lays the refused marks held in memory over them. A folder
// whose unfinished mark the database refused may still have an old fully_indexed_at in its row, so
// here it loses that time and counts as in progress. The table itself is not changed.
Result<std::vector<FolderRow>> Database::list_folders() {
    auto folders = with_connection([&](Connection& connection) {
        return connection.query_all(
            "SELECT id, path, enabled, priority, last_scan, file_count, "
            "COALESCE(schedule_interval, 0), COALESCE(transcribe_audio, 0), "
            "COALESCE(analyze_video, 0), COALESCE(max_media_minutes, 30), active_hours_start, "
            "active_hours_end, COALESCE(indexing_in_progress, 0), COALESCE(watcher_enabled, 1), "
            "scheduled_at, fully_indexed_at FROM folders ORDER BY path",
            folder_from_row);
    });
    // A failed read has no rows to correct, so it leaves before the result is dereferenced.
    if (!folders) return folders;
    // Taken only after the query has ended, so a slow read does not hold up the methods that
    // change the set.
    std::lock_guard lock(refused_mutex_);
    for (FolderRow& folder : *folders) {
        if (!refused_unfinished_marks_.contains(folder.path)) continue;
        folder.fully_indexed_at.reset();
        folder.indexing_in_progress = true;
    }
    return folders;
}

Status Database::update_folder_stats(std::string_view path, std::int64_t file_count) {
    std::string last_scan = timefmt::now_rfc3339_utc();
    return with_connection([&](Connection& connection) {
        // One statement sets both columns, so a count is not stored without the time of its scan.
        return connection.execute("UPDATE folders SET file_count = ?, last_scan = ? WHERE path = ?",
                                  file_count, last_scan, path);
    });
}

Status Database::set_folder_scheduled_at(std::string_view path,
                                         const std::optional<std::string>& scheduled_at) {
    return with_connection([&](Connection& connection) {
        return connection.execute("UPDATE folders SET scheduled_at = ? WHERE path = ?",
                                  scheduled_at, path);
    });
}

// Clears only the completion time; indexing_in_progress keeps its value, unlike in
// write_unfinished_mark.
Status Database::clear_folder_fully_indexed(std::string_view path) {
    return with_connection([&](Connection& connection) {
        return connection.execute("UPDATE folders SET fully_indexed_at = NULL WHERE path = ?",
                                  path);
    });
}

// Takes neither mutex and leaves the refused set alone: mark_folder_unfinished and
// write_refused_marks call it with marks_mutex_ held and keep the set themselves.
Status Database::write_unfinished_mark(std::string_view path) {
    return with_connection([&](Connection& connection) {
        return connection.execute(
            "UPDATE folders SET fully_indexed_at = NULL, indexing_in_progress = 1 WHERE path = ?",
            path);
    });
}

Status Database::mark_folder_unfinished(std::string_view path) {
    // Held across the write and the change of the set, so that a finished mark of the same folder
    // cannot fall between them. Where both mutexes are needed, marks_mutex_ comes first; the
    // reverse order could deadlock.
    std::lock_guard lock(marks_mutex_);
    Status written = write_unfinished_mark(path);
    std::lock_guard refused(refused_mutex_);
    // A failed write is remembered, so that list_folders shows the folder as unfinished and
    // write_refused_marks can try again.
    if (written)
        refused_unfinished_marks_.erase(std::string(path));
    else
        refused_unfinished_marks_.emplace(path);
    return written;
}

Status Database::mark_folder_fully_indexed(std::string_view path) {
    std::lock_guard lock(marks_mutex_);
    {
        // A refused unfinished mark is over, whether this one is written or not.
        std::lock_guard refused(refused_mutex_);
        // Erased before the write: an entry left behind would make list_folders hide the new time,
        // and write_refused_marks would later set the finished folder back to unfinished.
        refused_unfinished_marks_.erase(std::string(path));
    }
    const std::string now = timefmt::now_rfc3339_utc();
    return with_connection([&](Connection& connection) {
        return connection.execute(
            "UPDATE folders SET indexing_in_progress = 0, fully_indexed_at = ? WHERE path = ?", now,
            path);
    });
}

// Tries the remembered marks again and returns how many were written. The first failure ends it:
// with three folders and the second failing, the first is out of the set, the other two wait for a
// later call, and the caller gets the error instead of a count.
Result<std::size_t> Database::write_refused_marks() {
    std::lock_guard lock(marks_mutex_);
    std::vector<std::string> refused;
    {
        std::lock_guard held(refused_mutex_);
        // Works on a copy, because the loop erases from the set and writes to the database without
        // holding refused_mutex_.
        refused.assign(refused_unfinished_marks_.begin(), refused_unfinished_marks_.end());
    }
    std::size_t written = 0;
    for (const std::string& folder : refused) {
        if (auto marked = write_unfinished_mark(folder); !marked) return fail(marked.error());
        std::lock_guard held(refused_mutex_);
        refused_unfinished_marks_.erase(folder);
        ++written;
    }
    return written;
}

Status Database::set_folder_indexing_in_progress(std::string_view path, bool in_progress) {
    return with_connection([&](Connection& connection) {
        return connection.execute("UPDATE folders SET indexing_in_progress = ? WHERE path = ?",
                                  in_progress, path);
    });
}

// The outer optional is empty when the path has no row; an inner one is empty when the row exists
// but that column is NULL.
Result<std::optional<std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>>>
Database::get_folder_active_hours(std::string_view path) {
    return with_connection([&](Connection& connection) {
        return connection.query_optional(
            "SELECT active_hours_start, active_hours_end FROM folders WHERE path = ?",
            [](const Row& row) {
                return std::pair(row.optional_integer(0), row.optional_integer(1));
            },
            path);
    });
}

// Stops at the first step that fails. VACUUM rebuilds the whole file and cannot run inside an open
// transaction; in write-ahead mode the rebuilt pages pass through the log, which is why the log is
// emptied once more afterwards.
Status Database::vacuum_database() {
    return with_connection([&](Connection& connection) -> Status {
        if (auto checkpointed = connection.execute_script("PRAGMA wal_checkpoint(TRUNCATE)");
            !checkpointed) {
            return checkpointed;
        }
        if (auto vacuumed = connection.execute_script("VACUUM"); !vacuumed) return vacuumed;
        return checkpoint_and_empty_log(connection);
    });
}

Status Database::empty_write_ahead_log() {
    return with_connection(checkpoint_and_empty_log);
}

}  // namespace app_lib::db
