// Opening the database: every starting state of the file, the one-time move of
// a plaintext database, a foreign key, interrupted moves, schema and
// migrations, and owner-only modes.
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/encryption_move.h"
#include "db/schema.h"
#include "support/db_test_database.h"
#include "support/scoped_env.h"

namespace app_lib::db {
namespace {

namespace fs = std::filesystem;
using test::make_chunk;
using test::make_file;
using test::test_key;

// Compared with the log as exact text. Some checks expect this message to be absent and would
// still pass if its wording changed in the code; the test that moves a plaintext database is the
// one that would notice.
constexpr std::string_view kMoveStarted =
    "Detected plaintext SQLite DB; migrating to encrypted (sqlcipher)…";
constexpr std::string_view kMoveDone = "Plaintext → encrypted migration complete.";

// Reads in binary mode, so the tests can compare a file byte for byte before and after a call. A
// file that cannot be opened gives an empty string, the same as an empty file.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> column_names(Connection& connection, const std::string& table) {
    auto names = connection.query_all("PRAGMA table_info(" + table + ")",
                                      [](const Row& row) { return row.text(1); });
    return names ? *names : std::vector<std::string>{};
}

std::int64_t count_rows(Connection& connection, const std::string& sql) {
    auto count = connection.query_optional(sql, [](const Row& row) { return row.integer(0); });
    return count && *count ? **count : -1;
}

// A plaintext database of the oldest layout: the creation statements alone, with rows.
void write_plaintext_database(const fs::path& path) {
    auto plain = test::open_plain(path);
    for (auto statement : kCreationStatements) {
        ASSERT_TRUE(plain->execute_script(std::string(statement)));
    }
    // The file is the first row of an empty table and gets id 1, which the chunk refers to. The
    // folder has a scan time, the settings hold one retired key and one that stays, and
    // user_version is set, so a test can see what the move carries over and what the migrations
    // change.
    ASSERT_TRUE(plain->execute_script(
        "INSERT INTO files (path, filename, indexed_at, content_hash) VALUES "
        "('/d/a.txt', 'a.txt', '2026-01-01T00:00:00+00:00', 'h1');"
        "INSERT INTO chunks (file_id, chunk_index, text, created_at) VALUES "
        "(1, 0, 'hello', '2026-01-01T00:00:00+00:00');"
        "INSERT INTO folders (path, last_scan, created_at) VALUES "
        "('/d', '2026-01-02T00:00:00+00:00', '2026-01-01T00:00:00+00:00');"
        "INSERT INTO settings (key, value, updated_at) VALUES ('auto_reindex', 'true', 'x');"
        "INSERT INTO settings (key, value, updated_at) VALUES ('theme', 'dark', 'x');"
        "PRAGMA user_version = 7;"));
}

bool readable_without_key(const fs::path& path) {
    auto plain = test::open_plain(path);
    // The query matters, not the opening: SQLite reads the file's header at the first statement
    // that needs it, so opening an encrypted file without its key can still succeed.
    return static_cast<bool>(plain->execute("SELECT count(*) FROM sqlite_master"));
}

// The one description of the final layout, used for new, moved and reopened databases, so all of
// these have to end up the same. The lists are compared in order, which means that a column added
// by a migration belongs at the position where the table shows it.
void expect_full_schema(Database& db) {
    auto connection = db.connection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(column_names(**connection, "files"),
              (std::vector<std::string>{"id", "path", "filename", "extension", "size_bytes",
                                        "modified_at", "indexed_at", "content_hash", "chunk_count",
                                        "metadata_json", "summary_status", "enrichment_pending"}));
    EXPECT_EQ(column_names(**connection, "chunks"),
              (std::vector<std::string>{"id", "file_id", "chunk_index", "text", "token_count",
                                        "created_at", "source_location"}));
    EXPECT_EQ(column_names(**connection, "folders"),
              (std::vector<std::string>{
                  "id", "path", "enabled", "priority", "last_scan", "file_count", "created_at",
                  "transcribe_audio", "analyze_video", "max_media_minutes", "schedule_interval",
                  "active_hours_start", "active_hours_end", "indexing_in_progress",
                  "watcher_enabled", "scheduled_at", "fully_indexed_at"}));
    // Counts listed names alone, so a further table does not fail here until it is added to the
    // list and to the number.
    EXPECT_EQ(count_rows(**connection,
                         "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                         "('files','chunks','folders','settings','search_history','saved_views',"
                         "'unreadable_files')"),
              7);
    // The indexes that SQLite makes for unique columns are named sqlite_autoindex_ and are not
    // counted; a new idx_ index changes the 6.
    EXPECT_EQ(count_rows(**connection,
                         "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE "
                         "'idx_%'"),
              6);
}

TEST(OpenDatabase, CreatesAnEncryptedDatabaseWhenNothingIsThere) {
    // Declared before the database, so it is destroyed after it: the folder goes away once the
    // file is closed.
    test::TempDir dir;
    fs::path path = dir.path() / "quillstone.db";
    testing::internal::CaptureStdout();
    auto db = open_database(path, test_key());
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(db) << db.error().message();
    expect_full_schema(**db);
    // The notice that a move has started contains this word, so its absence shows that a new file
    // does not take the path of a plaintext one.
    EXPECT_EQ(log.find("plaintext"), std::string::npos);
    EXPECT_FALSE(readable_without_key(path));
    // The counterpart of the check above: the file opens with the key, so it was unreadable
    // because of encryption and not because of damage.
    EXPECT_TRUE(test::open_keyed(path, test_key()).value()->execute("SELECT count(*) FROM files"));
}

TEST(OpenDatabase, TreatsAZeroLengthFileAsANewDatabase) {
    test::TempDir dir;
    fs::path path = dir.path() / "quillstone.db";
    // Opening and closing the stream leaves a file of zero bytes. It has no header that could mark
    // it as plaintext, and it must not be refused as a broken database either.
    std::ofstream(path).close();
    auto db = open_database(path, test_key());
    ASSERT_TRUE(db) << db.error().message();
    expect_full_schema(**db);
    EXPECT_FALSE(readable_without_key(path));
}

TEST(OpenDatabase, MovesAPlaintextDatabaseIntoEncryptionOnce) {
    test::TempDir dir;
    fs::path path = dir.path() / "quillstone.db";
    // This writes and closes the plaintext file before the call under test opens it.
    write_plaintext_database(path);

    testing::internal::CaptureStdout();
    auto db = open_database(path, test_key());
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(db) << db.error().message();

    auto started = log.find(kMoveStarted);
    auto done = log.find(kMoveDone);
    ASSERT_NE(started, std::string::npos) << log;
    ASSERT_NE(done, std::string::npos) << log;
    // Both messages have to appear, and in this order, so the completion notice cannot come before
    // the work is announced.
    EXPECT_LT(started, done);
    // The encrypted copy has taken the place of the original, so nothing may be left under the
    // temporary name.
    EXPECT_FALSE(fs::exists(encryption_temp_path(path)));
    EXPECT_FALSE(readable_without_key(path));

    expect_full_schema(**db);
    auto file = (*db)->get_file_by_path("/d/a.txt");
    ASSERT_TRUE(file && *file);
    EXPECT_EQ((*file)->content_hash, "h1");
    EXPECT_EQ((*db)->get_chunks_for_file((*file)->id)->at(0).text, "hello");
    // Migrations filled the new columns and removed the retired setting.
    auto folders = (*db)->list_folders();
    ASSERT_EQ(folders->size(), 1u);
    // This column is not named when the old row is written, so its value comes from the upgrade;
    // the same holds for the watcher flag.
    EXPECT_EQ(folders->at(0).max_media_minutes, 30);
    EXPECT_TRUE(folders->at(0).watcher_enabled);
    // The completion time is taken from last_scan, the single time the old row had besides its
    // creation.
    EXPECT_EQ(folders->at(0).fully_indexed_at, "2026-01-02T00:00:00+00:00");
    EXPECT_EQ((*db)->get_setting("auto_reindex").value(), std::nullopt);
    EXPECT_EQ((*db)->get_setting("theme").value(), "dark");
    {
        // The inner block gives the connection back before the database is closed below.
        auto connection = (*db)->connection();
        // The 7 was set in the plaintext file. It has to survive the move, and the migrations must
        // leave it alone.
        EXPECT_EQ(count_rows(**connection, "PRAGMA user_version"), 7);
        EXPECT_EQ(
            count_rows(**connection, "SELECT count(*) FROM files WHERE summary_status = 'none'"),
            1);
    }
    // Closes the first database, so the second open works from what is on disk.
    db->reset();

    // A second open finds an encrypted file: no second move.
    testing::internal::CaptureStdout();
    auto again = open_database(path, test_key());
    log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(log.find(kMoveStarted), std::string::npos);
    EXPECT_TRUE((*again)->get_file_by_path("/d/a.txt").value());
}

TEST(OpenDatabase, RefusesAnotherKeyAndLeavesTheFileUntouched) {
    test::TempDir dir;
    fs::path path = dir.path() / "quillstone.db";
    {
        // The block closes this database before the bytes are read, so that a late write at
        // closing cannot be mistaken for a change made by the refused open.
        auto db = open_database(path, test::other_test_key());
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->set_setting("theme", "light"));
    }
    std::string before = file_bytes(path);
    testing::internal::CaptureStdout();
    auto db = open_database(path, test_key());
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(db);
    // A wrong key shows up as an unreadable file. It must not be mistaken for a plaintext
    // database, which would start a move and replace the user's data, so the log, the bytes and
    // the temporary name are checked too.
    EXPECT_EQ(db.error().message(), "file is encrypted or is not a database");
    EXPECT_EQ(log.find(kMoveStarted), std::string::npos);
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_FALSE(fs::exists(encryption_temp_path(path)));
}

TEST(OpenDatabase, RefusesAFileThatIsNotADatabase) {
    test::TempDir dir;
    fs::path path = dir.path() / "quillstone.db";
    // These bytes are neither a plaintext SQLite header nor anything the key can decrypt. The open
    // has to fail and leave them, instead of starting a new database over them.
    std::ofstream(path) << std::string(4096, 'x');
    auto db = open_database(path, test_key());
    ASSERT_FALSE(db);
    EXPECT_EQ(file_bytes(path), std::string(4096, 'x'));
}

TEST(OpenDatabase, FailsInAMissingFolder) {
    test::TempDir dir;
    // Opening creates a missing file but not a missing parent folder.
    auto db = open_database(dir.path() / "missing" / "quillstone.db", test_key());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message(), "unable to open database file");
}

// A move stopped after its copy was complete (before the rename): the plaintext
// database is still there, and the stale copy is replaced by a fresh move.
TEST(OpenDatabase, RepeatsAMoveStoppedBeforeItsRename) {
    test::TempDir dir;
    fs::path path = dir.path() / "quillstone.db";
    write_plaintext_database(path);
    // The leftover is not a usable database. While a plaintext database exists that one is the
    // source, so the leftover is overwritten and not read.
    std::ofstream(encryption_temp_path(path)) << "partial copy";

    auto db = open_database(path, test_key());
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_FALSE(fs::exists(encryption_temp_path(path)));
    EXPECT_TRUE((*db)->get_file_by_path("/d/a.txt").value());
}

// A move of an earlier version that deleted the plaintext file and then failed
// to rename: the complete encrypted copy is taken up instead of starting empty.
TEST(OpenDatabase, AdoptsACompleteCopyLeftWithoutADatabase) {
    test::TempDir dir;
    fs::path path = dir.path() / "quillstone.db";
    write_plaintext_database(path);
    // The real move produces a complete encrypted file, and the rename below puts it under the
    // temporary name. The result is the state to test: a good copy and nothing at the database
    // path.
    ASSERT_TRUE(encrypt_plaintext_database(path, test_key()));
    fs::rename(path, encryption_temp_path(path));

    auto db = open_database(path, test_key());
    ASSERT_TRUE(db) << db.error().message();
    // The copy was renamed into place and not duplicated, so the temporary name is free again.
    EXPECT_FALSE(fs::exists(encryption_temp_path(path)));
    EXPECT_TRUE((*db)->get_file_by_path("/d/a.txt").value());
}

TEST(OpenDatabase, IgnoresALeftoverCopyThatIsEmptyOrUnderAnotherKey) {
    // Neither kind may be adopted: an empty file holds no data, and a copy under another key
    // cannot be read with this one.
    for (bool empty : {true, false}) {
        test::TempDir dir;
        fs::path path = dir.path() / "quillstone.db";
        if (empty) {
            std::ofstream(encryption_temp_path(path)).close();
        } else {
            // Opens the temporary path as a database of its own, which leaves a complete file
            // under the other key. The returned object is a temporary and closes the file at the
            // end of the statement.
            ASSERT_TRUE(open_database(encryption_temp_path(path), test::other_test_key()));
        }
        auto db = open_database(path, test_key());
        ASSERT_TRUE(db) << db.error().message();
        EXPECT_EQ((*db)->list_all_files()->size(), 0u);
        // The leftover is kept even though it is not used, since it may hold data that another key
        // can still read.
        EXPECT_TRUE(fs::exists(encryption_temp_path(path)));
    }
}

TEST(OpenDatabase, MovesADatabasePathWithQuotesAndBackslashes) {
    test::TempDir dir;
    // A single quote would end an SQL string literal early, and a backslash is an ordinary
    // character in SQL, so a path with both fails if it is put into SQL text without proper
    // quoting.
    fs::path folder = dir.path() / "it's a \\ folder";
    fs::create_directory(folder);
    fs::path path = folder / "quillstone.db";
    write_plaintext_database(path);
    auto db = open_database(path, test_key());
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_TRUE((*db)->get_file_by_path("/d/a.txt").value());
    EXPECT_FALSE(readable_without_key(path));
}

TEST(EncryptionTempPath, NamesTheCopyBesideTheDatabase) {
    // The usual case appends ".enc" to the full file name. A path without a file name, or with one
    // that is not valid UTF-8 such as the byte 0xFF, falls back to a fixed name. In all three the
    // copy stays in the database's own folder, which lets the final rename stay within one file
    // system.
    EXPECT_EQ(encryption_temp_path("/data/quillstone.db"), fs::path("/data/quillstone.db.enc"));
    EXPECT_EQ(encryption_temp_path("/data/"), fs::path("/data/quillstone_enc.db"));
    EXPECT_EQ(encryption_temp_path("/data/q\xff.db"), fs::path("/data/quillstone_enc.db"));
}

TEST(KeyStatement, UsesTheRawKeyForm) {
    // The x'...' form holds 64 hex digits for the 32 key bytes. SQLCipher then uses them directly
    // as the key; without it the text would be treated as a passphrase and run through key
    // derivation, and existing files would no longer open.
    EXPECT_EQ(key_statement(test_key()),
              "PRAGMA key = \"x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'"
              "\"");
}

TEST(OpenDatabase, SecondOpenChangesNoRowsExceptTheRetiredSettingAndFilledCompletion) {
    test::TestDatabase t;
    // These rows are added after the migrations have run once, so what changes below is the work
    // of the second open. The folders differ in whether indexing is in progress.
    test::exec_sql(
        *t.db,
        "INSERT INTO folders (path, last_scan, indexing_in_progress, created_at) VALUES "
        "('/busy', '2026-01-02T00:00:00+00:00', 1, 'c');"
        "INSERT INTO folders (path, last_scan, fully_indexed_at, created_at) VALUES "
        "('/done', '2026-01-03T00:00:00+00:00', NULL, 'c');"
        "INSERT INTO settings (key, value, updated_at) VALUES ('auto_reindex', 'x', 'y');");
    ASSERT_TRUE(
        t.db->store_file_with_chunks(make_file("/f/a.txt"), std::vector{make_chunk(0, "a")}));
    // Closes the database, so that the open below runs the upgrade steps again on a file that is
    // already up to date.
    t.db.reset();

    auto db = open_database(t.path, test_key());
    ASSERT_TRUE(db) << db.error().message();
    auto folders = (*db)->list_folders().value();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].path, "/busy");
    // A folder still marked as being indexed gets no completion time, although it has a scan time:
    // that scan does not prove that it was finished.
    EXPECT_EQ(folders[0].fully_indexed_at, std::nullopt);
    EXPECT_EQ(folders[1].fully_indexed_at, "2026-01-03T00:00:00+00:00");
    EXPECT_EQ((*db)->get_setting("auto_reindex").value(), std::nullopt);
    EXPECT_EQ((*db)->list_all_chunks()->size(), 1u);
    expect_full_schema(**db);
}

// Every pooled connection enforces foreign keys, so a file's chunks go with it
// whichever connection deletes it.
TEST(OpenDatabase, CascadesOnEveryPooledConnection) {
    test::TestDatabase t;
    // Holding five connections at once makes the pool give out different ones; if each were
    // returned first, the same one could come back five times. The vector is declared after the
    // database, so the connections are released before it closes.
    std::vector<PooledConnection> held;
    for (int i = 0; i < 5; ++i) {
        auto connection = t.db->connection();
        ASSERT_TRUE(connection) << connection.error().message();
        held.push_back(std::move(*connection));
    }
    // SQLite leaves foreign keys off until they are turned on for each connection, so the check
    // has to run on all five.
    for (std::size_t i = 0; i < held.size(); ++i) {
        std::string path = "/f/" + std::to_string(i);
        ASSERT_TRUE(held[i]->execute(
            "INSERT INTO files (path, filename, indexed_at) VALUES (?, 'n', 'now')", path));
        // The last row id belongs to the connection that did the insert, so it is read from the
        // same one.
        std::int64_t id = held[i]->last_insert_rowid();
        ASSERT_TRUE(held[i]->execute(
            "INSERT INTO chunks (file_id, chunk_index, text, created_at) VALUES (?, 0, 't', 'c')",
            id));
        ASSERT_TRUE(held[i]->execute("DELETE FROM files WHERE id = ?", id));
        // Zero for the whole table: the delete took this round's chunk with it, and the rounds
        // before left none.
        EXPECT_EQ(count_rows(*held[i], "SELECT count(*) FROM chunks"), 0) << "connection " << i;
        // No file has this id, so the insert has to be refused. This checks the other side of the
        // rule, a chunk without a file.
        EXPECT_FALSE(held[i]->execute(
            "INSERT INTO chunks (file_id, chunk_index, text, created_at) VALUES (?, 0, 't', 'c')",
            id + 1000));
    }
}

TEST(OpenDatabase, RegistersTheJsonFunctionsOnEveryConnection) {
    test::TestDatabase t;
    std::vector<PooledConnection> held;
    // Functions added to SQLite belong to one connection, so as above five are held together to
    // reach different ones.
    for (int i = 0; i < 5; ++i) held.push_back(std::move(t.db->connection().value()));
    for (auto& connection : held) {
        auto value = connection->query_optional("SELECT json_extract('{\"a\":{\"b\":7}}', '$.a.b')",
                                                [](const Row& row) { return row.integer(0); });
        ASSERT_TRUE(value) << value.error().message();
        EXPECT_EQ(**value, 7);
    }
}

}  // namespace
}  // namespace app_lib::db

namespace app_lib::db {
namespace {

// Wraps a single key in the form open_existing_database takes, with the second member left empty.
security::IndexKeys keys(const security::IndexKey& key) {
    return {key, {}};
}

// An encrypted database with the tables and indexes but none of the migrations.
void write_unmigrated_database(const fs::path& path) {
    auto connection = Connection::open({path.string(), OpenMode::read_write_create});
    ASSERT_TRUE(connection);
    // The key has to be given before any other statement, because the first write to a new file
    // decides whether it is encrypted.
    ASSERT_TRUE((*connection)->execute_script(key_statement(test_key())));
    for (auto statement : kCreationStatements) {
        ASSERT_TRUE((*connection)->execute_script(std::string(statement)));
    }
}

TEST(OpenExistingDatabase, OpensAnUpToDateDatabaseAndChangesNoOther) {
    test::TestDatabase current;
    ASSERT_TRUE(test::store_file(*current.db, make_file("/d/a.txt")));
    // The first database is still open here, so this also shows that a second one can open the
    // same file beside it.
    auto opened = open_existing_database(current.path, keys(test_key()));
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ((*opened)->count_files().value_or(-1), 1);
    // A key that does not fit is refused, as it is by open_database.
    EXPECT_FALSE(open_existing_database(current.path, keys(test::other_test_key())));

    test::TempDir dir;
    const fs::path plaintext = dir.path() / "plain.db";
    write_plaintext_database(plaintext);
    const fs::path unmigrated = dir.path() / "old.db";
    write_unmigrated_database(unmigrated);
    // Two different reasons for one refusal: the first file would need a move into encryption, the
    // second has the right key but lacks the migrations. Unlike open_database, this call does
    // neither and reports that an upgrade is needed.
    for (const fs::path& path : {plaintext, unmigrated}) {
        const std::string before = file_bytes(path);
        auto refused = open_existing_database(path, keys(test_key()));
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error().message(), kDatabaseNeedsUpgrade);
        // Equal bytes show that the refusal came before anything was written, so another program
        // can still upgrade the file.
        EXPECT_EQ(file_bytes(path), before);
    }
    // Nothing at the path: no file is created.
    EXPECT_FALSE(open_existing_database(dir.path() / "absent.db", keys(test_key())));
    // Opening in a mode that creates files would leave an empty database here, which a later start
    // would take for a new one.
    EXPECT_FALSE(fs::exists(dir.path() / "absent.db"));
}

}  // namespace
}  // namespace app_lib::db
