// The moves of the database file into encryption under a key: the one-time
// move of a plaintext SQLite database, and the move of a database from an
// earlier index key to the current one. Both export into a temporary file and
// rename that complete copy over the original, so that a crash at any point
// leaves one whole database under one key. Also the raw-key statement every
// main connection starts with. Used only by the database opener.
#pragma once

#include <filesystem>
#include <optional>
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
// True when a non-empty file at `path` reads as SQLite under `key`.
bool opens_under(const std::filesystem::path& path, const security::IndexKey& key);

// Exports the database (plaintext when `from` is none, else under `from`) into
// the temporary file under `to`, then renames that copy over it in one atomic
// step. Its write-ahead log is checkpointed into it first, so that the log
// left beside the copy holds nothing, and removed.
Status encrypt_database(const std::filesystem::path& path,
                        const std::optional<security::IndexKey>& from,
                        const security::IndexKey& to);
// The plaintext move: encrypt_database from no key.
Status encrypt_plaintext_database(const std::filesystem::path& path, const security::IndexKey& key);

// When no database is at `path` but the temporary file of a move is, and it is
// a non-empty database readable under the key, renames it into place. True when
// it did.
bool adopt_interrupted_move(const std::filesystem::path& path, const security::IndexKey& key);

}  // namespace app_lib::db
