// The moves of the database file into encryption.
#include "db/encryption_move.h"

#include <system_error>

#include "db/pool.h"
#include "db/sqlite.h"
#include "lib/utf8.h"
#include "platform/file_io.h"
#include "security/hex.h"

namespace app_lib::db {
namespace fs = std::filesystem;

namespace {

// A pool of one connection, as the probes and the moves use; keyed when a key is given.
Result<std::shared_ptr<Pool>> open_single_connection_pool(
    const fs::path& path, OpenMode mode, const std::optional<security::IndexKey>& key = {}) {
    PoolOptions options;
    options.connection_string = connection_string(path, mode);
    options.max_connections = 1;
    // SQLCipher needs the key before the first read of the database, so it is given in the connect
    // hook, ahead of any statement of the caller. The hook holds the finished statement text and
    // not a reference to the key, which may be gone by the time it runs.
    if (key) {
        options.after_connect = [statement = key_statement(*key)](Connection& connection) {
            return connection.execute_script(statement);
        };
    }
    return Pool::open(std::move(options));
}

// Opening a SQLite file reads none of it, so a wrong or missing key shows only when a query needs
// the first page; counting the schema rows forces that read.
bool readable(const fs::path& path, OpenMode mode, const std::optional<security::IndexKey>& key) {
    std::error_code error;
    auto size = fs::file_size(path, error);
    // SQLite takes a zero-length file for a valid empty database, which would pass under any key
    // and under none.
    if (error || size == 0) return false;
    auto probe = open_single_connection_pool(path, mode, key);
    if (!probe) return false;
    auto connection = (*probe)->acquire();
    return connection && (*connection)->execute("SELECT count(*) FROM sqlite_master");
}

Status export_into(Connection& source, const fs::path& target, const security::IndexKey& key) {
    // The target path and key are bound, so no character of the path can change the SQL.
    if (auto attached = source.execute("ATTACH DATABASE ? AS encrypted KEY ?", target.string(),
                                       raw_key_text(key));
        !attached) {
        return attached;
    }
    if (auto exported = source.execute_script("SELECT sqlcipher_export('encrypted')"); !exported) {
        return exported;
    }
    // This SQLCipher's export leaves the user version behind; carry it over.
    auto version = source.query_optional("PRAGMA main.user_version",
                                         [](const Row& row) { return row.integer(0); });
    if (!version) return fail(version.error());
    if (auto copied = source.execute_script(
            fmt::format("PRAGMA encrypted.user_version = {}", version->value_or(0)));
        !copied) {
        return copied;
    }
    return source.execute_script("DETACH DATABASE encrypted");
}

}  // namespace

std::string raw_key_text(const security::IndexKey& key) {
    return "x'" + security::to_hex(key) + "'";
}

std::string key_statement(const security::IndexKey& key) {
    return "PRAGMA key = \"" + raw_key_text(key) + "\"";
}

// The copy lies in the database's own directory, so the final rename stays on one file system, and
// its name depends on the path alone, so a later open finds it again: data/index.db gives
// data/index.db.enc.
fs::path encryption_temp_path(const fs::path& database_path) {
    fs::path name = database_path.filename();
    if (name.empty() || !utf8::is_valid(name.string())) {
        return database_path.parent_path() / "quillstone_enc.db";
    }
    return database_path.parent_path() / (name.string() + ".enc");
}

// False also covers a missing, empty or unreadable file, so it does not prove that the file is
// encrypted.
bool is_plaintext_database(const fs::path& path) {
    return readable(path, OpenMode::read_only, std::nullopt);
}

bool opens_under(const fs::path& path, const security::IndexKey& key) {
    return readable(path, OpenMode::read_only, key);
}

Status encrypt_database(const fs::path& path, const std::optional<security::IndexKey>& from,
                        const security::IndexKey& to) {
    fs::path temp = encryption_temp_path(path);
    std::error_code ignored;
    // A copy left by an earlier attempt may already hold tables, on which the export would fail.
    fs::remove(temp, ignored);
    if (auto created = platform::create_private_file(temp); !created) return created;
    {
        // Opened for writing because the checkpoint below writes the log's pages into the database
        // file.
        auto source = open_single_connection_pool(path, OpenMode::read_write, from);
        if (!source) return fail(source.error());
        {
            // This scope gives the connection back before the pool is closed, and the pool is
            // closed before its file is replaced.
            auto connection = (*source)->acquire();
            if (!connection) return fail(connection.error());
            if (auto emptied = checkpoint_and_empty_log(**connection); !emptied) return emptied;
            if (auto exported = export_into(**connection, temp, to); !exported) return exported;
        }
        (*source)->close();
    }
    // The old log and index belong to the old file; after the checkpoint the
    // log holds nothing, so removing them before the rename loses nothing.
    fs::remove(fs::path(path.string() + "-wal"), ignored);
    fs::remove(fs::path(path.string() + "-shm"), ignored);
    std::error_code renamed;
    fs::rename(temp, path, renamed);
    if (renamed) return fail(renamed.message());
    return {};
}

Status encrypt_plaintext_database(const fs::path& path, const security::IndexKey& key) {
    return encrypt_database(path, std::nullopt, key);
}

bool adopt_interrupted_move(const fs::path& path, const security::IndexKey& key) {
    std::error_code error;
    // An existing database takes precedence: a temporary file beside it may be a half-written
    // export. When the existence check itself fails, nothing is renamed either.
    if (fs::exists(path, error) || error) return false;
    fs::path temp = encryption_temp_path(path);
    auto size = fs::file_size(temp, error);
    if (error || size == 0) return false;
    if (!readable(temp, OpenMode::read_only, key)) return false;
    fs::rename(temp, path, error);
    return !error;
}

}  // namespace app_lib::db
