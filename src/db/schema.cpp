// The schema: nine tables, six indexes, the triggers that log every change
// of a file row or a chunk for the search index, and the migrations that add
// later columns.
#include "db/schema.h"

#include <fmt/format.h>

namespace app_lib::db {

const std::array<std::string_view, 21> kCreationStatements = {
    R"(CREATE TABLE IF NOT EXISTS files (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        path TEXT NOT NULL UNIQUE,
        filename TEXT NOT NULL,
        extension TEXT,
        size_bytes INTEGER,
        modified_at TEXT,
        indexed_at TEXT NOT NULL,
        content_hash TEXT,
        chunk_count INTEGER DEFAULT 0,
        metadata_json TEXT
    ))",
    R"(CREATE TABLE IF NOT EXISTS chunks (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
        chunk_index INTEGER NOT NULL,
        text TEXT NOT NULL,
        token_count INTEGER,
        created_at TEXT NOT NULL
    ))",
    R"(CREATE TABLE IF NOT EXISTS folders (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        path TEXT NOT NULL UNIQUE,
        enabled INTEGER DEFAULT 1,
        priority INTEGER DEFAULT 0,
        last_scan TEXT,
        file_count INTEGER DEFAULT 0,
        created_at TEXT NOT NULL
    ))",
    R"(CREATE TABLE IF NOT EXISTS settings (
        key TEXT PRIMARY KEY,
        value TEXT,
        updated_at TEXT NOT NULL
    ))",
    R"(CREATE TABLE IF NOT EXISTS search_history (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        query TEXT NOT NULL,
        search_mode TEXT NOT NULL,
        result_count INTEGER,
        search_time_ms INTEGER,
        created_at TEXT NOT NULL
    ))",
    "CREATE INDEX IF NOT EXISTS idx_files_path ON files(path)",
    "CREATE INDEX IF NOT EXISTS idx_files_extension ON files(extension)",
    "CREATE INDEX IF NOT EXISTS idx_chunks_file_id ON chunks(file_id)",
    "CREATE INDEX IF NOT EXISTS idx_chunks_file_id_chunk_index ON chunks(file_id, chunk_index)",
    "CREATE INDEX IF NOT EXISTS idx_folders_path ON folders(path)",
    "CREATE INDEX IF NOT EXISTS idx_files_content_hash ON files(content_hash)",
    R"(CREATE TABLE IF NOT EXISTS saved_views (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL UNIQUE,
        filters_json TEXT NOT NULL,
        created_at TEXT NOT NULL
    ))",
    // Files the indexer could not read, as they were then: tried again once
    // their size or modification time changes, or when the user asks.
    R"(CREATE TABLE IF NOT EXISTS unreadable_files (
        path TEXT PRIMARY KEY,
        size_bytes INTEGER NOT NULL,
        modified_at TEXT NOT NULL,
        reason TEXT NOT NULL,
        noted_at TEXT NOT NULL
    ))",
    // The search index's log: every change of a file row or of a chunk adds the
    // file's id; the newest entry's id is the database's index generation.
    R"(CREATE TABLE IF NOT EXISTS search_index_changes (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        file_id INTEGER NOT NULL
    ))",
    // One row: the database's identity and how far its log was cut.
    R"(CREATE TABLE IF NOT EXISTS search_index_state (
        identity TEXT NOT NULL,
        pruned_through INTEGER NOT NULL
    ))",
    R"(CREATE TRIGGER IF NOT EXISTS search_index_chunk_added AFTER INSERT ON chunks BEGIN
        INSERT INTO search_index_changes (file_id) VALUES (NEW.file_id);
    END)",
    R"(CREATE TRIGGER IF NOT EXISTS search_index_chunk_removed AFTER DELETE ON chunks BEGIN
        INSERT INTO search_index_changes (file_id) VALUES (OLD.file_id);
    END)",
    R"(CREATE TRIGGER IF NOT EXISTS search_index_chunk_changed AFTER UPDATE ON chunks BEGIN
        INSERT INTO search_index_changes (file_id) VALUES (OLD.file_id);
        INSERT INTO search_index_changes (file_id) VALUES (NEW.file_id);
    END)",
    R"(CREATE TRIGGER IF NOT EXISTS search_index_file_added AFTER INSERT ON files BEGIN
        INSERT INTO search_index_changes (file_id) VALUES (NEW.id);
    END)",
    R"(CREATE TRIGGER IF NOT EXISTS search_index_file_removed AFTER DELETE ON files BEGIN
        INSERT INTO search_index_changes (file_id) VALUES (OLD.id);
    END)",
    // The columns a search reads; hashes and summary states are not among them.
    R"(CREATE TRIGGER IF NOT EXISTS search_index_file_changed AFTER UPDATE OF path, filename,
        extension, size_bytes, modified_at, indexed_at, chunk_count, metadata_json ON files BEGIN
        INSERT INTO search_index_changes (file_id) VALUES (OLD.id);
        INSERT INTO search_index_changes (file_id) VALUES (NEW.id);
    END)",
};

const std::array<std::string_view, 16> kMigrationStatements = {
    "ALTER TABLE chunks ADD COLUMN source_location TEXT",
    "ALTER TABLE folders ADD COLUMN transcribe_audio INTEGER DEFAULT 0",
    "ALTER TABLE folders ADD COLUMN analyze_video INTEGER DEFAULT 0",
    "ALTER TABLE folders ADD COLUMN max_media_minutes INTEGER DEFAULT 30",
    "ALTER TABLE folders ADD COLUMN schedule_interval INTEGER DEFAULT 0",
    "ALTER TABLE folders ADD COLUMN active_hours_start INTEGER",
    "ALTER TABLE folders ADD COLUMN active_hours_end INTEGER",
    "ALTER TABLE folders ADD COLUMN indexing_in_progress INTEGER DEFAULT 0",
    "ALTER TABLE files ADD COLUMN summary_status TEXT DEFAULT 'none'",
    "ALTER TABLE folders ADD COLUMN watcher_enabled INTEGER DEFAULT 1",
    "ALTER TABLE folders ADD COLUMN scheduled_at TEXT",
    "DELETE FROM settings WHERE key = 'auto_reindex'",
    "ALTER TABLE folders ADD COLUMN fully_indexed_at TEXT",
    "UPDATE folders SET fully_indexed_at = last_scan WHERE last_scan IS NOT NULL AND "
    "fully_indexed_at IS NULL AND COALESCE(indexing_in_progress, 0) = 0",
    // 1: indexed without the model work of a folder run (captions, transcripts,
    // image vectors), which the next folder run adds.
    "ALTER TABLE files ADD COLUMN enrichment_pending INTEGER DEFAULT 0",
    "INSERT INTO search_index_state (identity, pruned_through) SELECT lower(hex(randomblob(16))), "
    "0 WHERE NOT EXISTS (SELECT 1 FROM search_index_state)",
};

namespace {

// The word after `prefix` in `statement`, or "" when the statement lacks the prefix.
std::string_view word_after(std::string_view statement, std::string_view prefix) {
    const std::size_t at = statement.find(prefix);
    if (at == std::string_view::npos) return {};
    std::string_view rest = statement.substr(at + prefix.size());
    return rest.substr(0, rest.find_first_of(" (\n"));
}

Result<bool> object_exists(Connection& connection, std::string_view name) {
    auto found = connection.query_optional(
        "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'index', 'trigger') AND name = ?",
        [](const Row&) { return true; }, name);
    if (!found) return fail(found.error());
    return found->has_value();
}

}  // namespace

Result<bool> schema_is_current(Connection& connection) {
    for (std::string_view statement : kCreationStatements) {
        std::string_view name = word_after(statement, "TABLE IF NOT EXISTS ");
        if (name.empty()) name = word_after(statement, "INDEX IF NOT EXISTS ");
        if (name.empty()) name = word_after(statement, "TRIGGER IF NOT EXISTS ");
        auto exists = object_exists(connection, name);
        if (!exists || !*exists) return exists;
    }
    for (std::string_view statement : kMigrationStatements) {
        const std::string_view table = word_after(statement, "ALTER TABLE ");
        const std::string_view column = word_after(statement, " ADD COLUMN ");
        if (table.empty() || column.empty()) continue;
        // Names from the fixed list above, never from input. Preparing fails
        // exactly when the column is missing.
        auto probe = connection.prepare(fmt::format("SELECT {} FROM {} LIMIT 0", column, table),
                                        Connection::Caching::uncached);
        if (!probe) return false;
    }
    return true;
}

Status apply_schema(Connection& connection) {
    for (std::string_view statement : kCreationStatements) {
        if (auto created = connection.execute_script(std::string(statement)); !created) {
            return created;
        }
    }
    for (std::string_view statement : kMigrationStatements) {
        (void)connection.execute_script(std::string(statement));
    }
    return {};
}

}  // namespace app_lib::db
