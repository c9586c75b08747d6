// Opening the database: the index keys, the one-time move of a plaintext file,
// the move from an earlier key, owner-only file modes, the main pool with its
// after-connect hook, and the schema.
#include "db/database.h"

#include "db/encryption_move.h"
#include "db/json_functions.h"
#include "db/schema.h"
#include "lib/log.h"
#include "platform/file_io.h"
#include "security/index_key.h"

namespace app_lib::db {
namespace {

constexpr std::string_view kLogTarget = "app_lib::db";

// Every new connection of the main pool: the key first, then foreign keys (the
// chunk rows of a file go with it by cascade on whichever connection deletes),
// then the JSON functions this SQLite build lacks.
std::function<Status(Connection&)> main_pool_hook(std::string key_statement) {
    return [key_statement = std::move(key_statement)](Connection& connection) -> Status {
        if (auto keyed = connection.execute_script(key_statement); !keyed) return keyed;
        if (auto enforced = connection.execute_script("PRAGMA foreign_keys = ON"); !enforced) {
            return enforced;
        }
        // What is deleted is overwritten, so that no page keeps a removed text.
        if (auto erasing = connection.execute_script("PRAGMA secure_delete = ON"); !erasing) {
            return erasing;
        }
        return register_json_functions(connection.handle());
    };
}

Status run_on_pool(Pool& pool, const std::string& sql) {
    auto connection = pool.acquire();
    if (!connection) return fail(connection.error());
    return (*connection)->execute_script(sql);
}

std::vector<security::IndexKey> all_keys(const security::IndexKeys& keys) {
    std::vector<security::IndexKey> all{keys.current};
    all.insert(all.end(), keys.earlier.begin(), keys.earlier.end());
    return all;
}

// The earlier key a database that does not open under the current key opens under.
std::optional<security::IndexKey> earlier_key_of(const std::filesystem::path& path,
                                                 const security::IndexKeys& keys) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size == 0 || opens_under(path, keys.current)) return std::nullopt;
    for (const security::IndexKey& key : keys.earlier) {
        if (opens_under(path, key)) return key;
    }
    return std::nullopt;
}

bool under_earlier_key(const std::filesystem::path& path, const security::IndexKeys& keys) {
    return earlier_key_of(path, keys).has_value();
}

// The key to open the database under: the current key, after moving the
// companions and then the database to it from an earlier key they are still
// under. A move that fails leaves the database under its earlier key for this
// run (the companions already moved are read under the current key either
// way); the next open tries again.
security::IndexKey key_after_rekey(const std::filesystem::path& path,
                                   const security::IndexKeys& keys,
                                   const CompanionRekey& companions) {
    const auto earlier = earlier_key_of(path, keys);
    if (!earlier) return keys.current;
    log::info(kLogTarget,
              "The index is under an earlier key; encrypting it under the current key…");
    Status moved = companions ? companions(keys) : Status{};
    if (moved) moved = encrypt_database(path, *earlier, keys.current);
    if (!moved) {
        log::warn(kLogTarget, fmt::format("The index stays under its earlier key for now: {}",
                                          moved.error().message()));
        return *earlier;
    }
    log::info(kLogTarget, "The index is encrypted under the current key.");
    return keys.current;
}

// The database file is created private, and SQLite gives its logs the
// database file's mode; files of earlier versions are tightened.
Status private_database_files(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path.parent_path(), error)) {
        if (auto created = platform::create_private_file(path); !created) return created;
    }
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        if (auto restricted = platform::make_private(path.string() + suffix); !restricted) {
            return restricted;
        }
    }
    return {};
}

}  // namespace

Result<std::shared_ptr<Database>> open_database(const std::filesystem::path& path,
                                                const security::IndexKey& key) {
    return open_database(path, security::IndexKeys{key, {}});
}

Result<std::shared_ptr<Database>> open_database(const std::filesystem::path& path,
                                                const security::IndexKeys& keys,
                                                const CompanionRekey& companions) {
    for (const security::IndexKey& key : all_keys(keys)) {
        if (adopt_interrupted_move(path, key)) {
            log::info(kLogTarget,
                      "Recovered the encrypted database left by an interrupted migration.");
            break;
        }
    }
    if (is_plaintext_database(path)) {
        log::info(kLogTarget, "Detected plaintext SQLite DB; migrating to encrypted (sqlcipher)…");
        if (auto moved = encrypt_plaintext_database(path, keys.current); !moved) {
            return fail(moved.error());
        }
        log::info(kLogTarget, "Plaintext → encrypted migration complete.");
    }
    const security::IndexKey key = key_after_rekey(path, keys, companions);
    if (auto created = private_database_files(path); !created) return fail(created.error());

    PoolOptions options;
    options.connection_string = connection_string(path, OpenMode::read_write_create);
    options.max_connections = 5;
    options.after_connect = main_pool_hook(key_statement(key));
    auto pool = Pool::open(std::move(options));
    if (!pool) return fail(pool.error());

    for (const char* statement : {"SELECT count(*) FROM sqlite_master", "PRAGMA foreign_keys = ON",
                                  "PRAGMA journal_mode = WAL"}) {
        if (auto done = run_on_pool(**pool, statement); !done) return fail(done.error());
    }
    {
        auto connection = (*pool)->acquire();
        if (!connection) return fail(connection.error());
        if (auto applied = apply_schema(**connection); !applied) return fail(applied.error());
    }
    if (auto restricted = private_database_files(path); !restricted) {
        return fail(restricted.error());
    }
    return std::shared_ptr<Database>(new Database(std::move(*pool)));
}

Result<std::shared_ptr<Database>> open_existing_database(const std::filesystem::path& path,
                                                         const security::IndexKeys& keys) {
    std::error_code ignored;
    const bool interrupted_move = !std::filesystem::exists(path, ignored) &&
                                  std::filesystem::exists(encryption_temp_path(path), ignored);
    if (interrupted_move || is_plaintext_database(path) || under_earlier_key(path, keys)) {
        return fail(std::string(kDatabaseNeedsUpgrade));
    }
    PoolOptions options;
    options.connection_string = connection_string(path, OpenMode::read_write);
    options.max_connections = 5;
    options.after_connect = main_pool_hook(key_statement(keys.current));
    auto pool = Pool::open(std::move(options));
    if (!pool) return fail(pool.error());
    {
        auto connection = (*pool)->acquire();
        if (!connection) return fail(connection.error());
        auto current = schema_is_current(**connection);
        if (!current) return fail(current.error());
        if (!*current) return fail(std::string(kDatabaseNeedsUpgrade));
    }
    return std::shared_ptr<Database>(new Database(std::move(*pool)));
}

FileRow file_from_row(const Row& row) {
    return FileRow{
        .id = row.integer(0),
        .path = row.text(1),
        .filename = row.text(2),
        .extension = row.text(3),
        .size_bytes = row.integer(4),
        .modified_at = row.text(5),
        .indexed_at = row.text(6),
        .content_hash = row.optional_text(7),
        .chunk_count = row.integer(8),
        .metadata_json = row.optional_text(9),
    };
}

std::string select_files(std::string_view rest) {
    std::string sql =
        "SELECT id, path, filename, extension, size_bytes, modified_at, indexed_at, "
        "content_hash, chunk_count, metadata_json FROM files";
    if (!rest.empty()) sql.append(" ").append(rest);
    return sql;
}

ChunkRow chunk_from_row(const Row& row) {
    return ChunkRow{
        .id = row.integer(0),
        .file_id = row.integer(1),
        .chunk_index = row.integer(2),
        .text = row.text(3),
        .token_count = row.optional_integer(4),
        .created_at = row.text(5),
        .source_location = row.optional_text(6),
    };
}

FolderRow folder_from_row(const Row& row) {
    return FolderRow{
        .id = row.integer(0),
        .path = row.text(1),
        .enabled = row.integer(2) != 0,
        .priority = row.integer(3),
        .last_scan = row.optional_text(4),
        .file_count = row.integer(5),
        .schedule_interval = row.integer(6),
        .transcribe_audio = row.integer(7) != 0,
        .analyze_video = row.integer(8) != 0,
        .max_media_minutes = row.integer(9),
        .active_hours_start = row.optional_integer(10),
        .active_hours_end = row.optional_integer(11),
        .indexing_in_progress = row.integer(12) != 0,
        .watcher_enabled = row.integer(13) != 0,
        .scheduled_at = row.optional_text(14),
        .fully_indexed_at = row.optional_text(15),
    };
}

}  // namespace app_lib::db
