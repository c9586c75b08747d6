// The one-time move of a plaintext SQLite database into an SQLCipher file under
// the index key, and the raw-key statement every main connection starts with.
// Used only by open_database.
#pragma once

#include <filesystem>
#include <string>

#include "lib/error.h"
#include "security/index_key_type.h"

namespace app_lib::db {

// "x'<64 lower-case hex digits>'": SQLCipher's raw-key form, used without key derivation.
std::string raw_key_text(const security::IndexKey& key);
// "PRAGMA key = \"x'...'\"".
std::string key_statement(const security::IndexKey& key);

// Beside the database: its file name + ".enc", or "quillstone_enc.db" when the
// path has no file name or the name is not UTF-8.
std::filesystem::path encryption_temp_path(const std::filesystem::path& database_path);

// True when a non-empty file at `path` reads as SQLite without a key.
bool is_plaintext_database(const std::filesystem::path& path);

// Exports the plaintext database into the temporary file under the key, then
// renames that complete copy over the plaintext file in one atomic step, so a
// failure at any point leaves the plaintext database in place.
Status encrypt_plaintext_database(const std::filesystem::path& path, const security::IndexKey& key);

// When no database is at `path` but the temporary file of a move is, and it is
// a non-empty database readable under the key, renames it into place. True when
// it did.
bool adopt_interrupted_move(const std::filesystem::path& path, const security::IndexKey& key);

}  // namespace app_lib::db
