// Helpers for database tests: an encrypted database in a temporary folder
// under the test key, plain (unkeyed) SQLite access, and row builders.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "db/database.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace app_lib::test {

// A fresh encrypted database in its own temporary folder, or the one that a
// kept folder holds (created there when missing).
struct TestDatabase {
    TestDatabase();
    explicit TestDatabase(const std::filesystem::path& kept_folder);
    TempDir dir;
    std::filesystem::path path;
    std::shared_ptr<db::Database> db;
};

// A connection without a key (plaintext SQLite, or an encrypted file unread).
std::unique_ptr<db::Connection> open_plain(const std::filesystem::path& path);
// A connection under a key.
Result<std::unique_ptr<db::Connection>> open_keyed(const std::filesystem::path& path,
                                                   const security::IndexKey& key);

db::FileRow make_file(std::string_view path, std::string_view extension = "txt",
                      std::string_view indexed_at = "2026-01-01T00:00:00+00:00");
db::ChunkRow make_chunk(std::int64_t chunk_index, std::string_view text);
// Stores a file row without chunks the way the indexer stores a file; its new id.
Result<std::int64_t> store_file(db::Database& db, const db::FileRow& file);

// Runs a statement that the typed queries do not offer; fails the test on error.
void exec_sql(db::Database& db, const std::string& sql);

}  // namespace app_lib::test
