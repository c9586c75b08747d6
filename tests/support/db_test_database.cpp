// Helpers for database tests.
#include "support/db_test_database.h"

#include <gtest/gtest.h>

#include "db/encryption_move.h"

namespace app_lib::test {

namespace {
// Throws because it runs in constructor initialisers, which have no Result to return.
std::shared_ptr<db::Database> opened_database(const std::filesystem::path& path) {
    auto opened = db::open_database(path, test_key());
    if (!opened) throw std::runtime_error(opened.error().message());
    return *opened;
}
}  // namespace

// Members are initialised in the order the struct declares them: `path` needs `dir`, and `db`
// needs `path`. In reverse, the database pointer is let go before the folder.
TestDatabase::TestDatabase() : path(dir.path() / "quillstone.db"), db(opened_database(path)) {}

// The file name and key are the same each time, so a second object on this folder opens what the
// first one stored.
TestDatabase::TestDatabase(const std::filesystem::path& kept_folder)
    : dir(kept_folder), path(kept_folder / "quillstone.db"), db(opened_database(path)) {}

std::unique_ptr<db::Connection> open_plain(const std::filesystem::path& path) {
    auto connection = db::Connection::open({path.string(), db::OpenMode::read_write_create});
    if (!connection) throw std::runtime_error(connection.error().message());
    return std::move(*connection);
}

Result<std::unique_ptr<db::Connection>> open_keyed(const std::filesystem::path& path,
                                                   const security::IndexKey& key) {
    auto connection = db::Connection::open({path.string(), db::OpenMode::read_write});
    if (!connection) return connection;
    // The key is set before the connection is handed out, so the caller's first query already runs
    // under it. On failure the connection is dropped and only the error returned.
    if (auto keyed = (*connection)->execute_script(db::key_statement(key)); !keyed) {
        return fail(keyed.error());
    }
    return connection;
}

db::FileRow make_file(std::string_view path, std::string_view extension,
                      std::string_view indexed_at) {
    db::FileRow file;
    file.path = std::string(path);
    // The name comes from the path but the extension from its own argument: "/docs/a.pdf" with the
    // default gives "a.pdf" and "txt".
    file.filename = std::filesystem::path(path).filename().string();
    file.extension = std::string(extension);
    file.size_bytes = 100;
    file.modified_at = "2025-06-01T12:00:00+00:00";
    file.indexed_at = std::string(indexed_at);
    file.chunk_count = 1;
    return file;
}

db::ChunkRow make_chunk(std::int64_t chunk_index, std::string_view text) {
    db::ChunkRow chunk;
    chunk.chunk_index = chunk_index;
    chunk.text = std::string(text);
    chunk.created_at = "2026-01-01T00:00:00+00:00";
    return chunk;
}

// The error is wrapped anew because the two Result types differ.
Result<std::int64_t> store_file(db::Database& db, const db::FileRow& file) {
    auto stored = db.store_file_with_chunks(file, {});
    if (!stored) return fail(stored.error());
    return stored->file_id;
}

void exec_sql(db::Database& db, const std::string& sql) {
    auto connection = db.connection();
    // ASSERT_TRUE leaves only this function, so the calling test goes on after a failure unless it
    // checks for one.
    ASSERT_TRUE(connection) << connection.error().message();
    auto done = (*connection)->execute_script(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
}

}  // namespace app_lib::test
