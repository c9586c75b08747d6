// The typed layer over one SQLCipher connection.
#include "db/sqlite.h"

namespace app_lib::db {
namespace {

// SQLite's own default wait for a lock held by another connection of the pool.
constexpr int kBusyTimeoutMs = 5000;

int open_flags(OpenMode mode) {
    // Each connection is lent to one thread at a time, so SQLite's own mutex is not needed.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
        case OpenMode::read_only:
            return flags | SQLITE_OPEN_READONLY;
        case OpenMode::read_write:
            return flags | SQLITE_OPEN_READWRITE;
        case OpenMode::read_write_create:
            return flags | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    }
    return flags;
}

}  // namespace

std::string connection_string(const std::filesystem::path& path, OpenMode mode) {
    const char* suffix = mode == OpenMode::read_only    ? "?mode=ro"
                         : mode == OpenMode::read_write ? "?mode=rw"
                                                        : "?mode=rwc";
    return "sqlite:" + path.string() + suffix;
}

// Splits at the last '?', so a path may contain one itself: "sqlite:/data/a?b.db?mode=rw" gives
// the path "/data/a?b.db" and read_write. Such a path needs its mode spelled out, since
// "sqlite:/data/a?b.db" fails with the unknown option "b.db". Text without any '?' keeps the
// target's default, read_write_create.
Result<ConnectionTarget> parse_connection_string(std::string_view text) {
    constexpr std::string_view kScheme = "sqlite:";
    if (!text.starts_with(kScheme)) return fail("connection string must start with 'sqlite:'");
    text.remove_prefix(kScheme.size());
    ConnectionTarget target;
    std::size_t query = text.rfind('?');
    if (query == std::string_view::npos) {
        target.path = std::string(text);
        return target;
    }
    std::string_view option = text.substr(query + 1);
    if (option == "mode=ro") {
        target.mode = OpenMode::read_only;
    } else if (option == "mode=rw") {
        target.mode = OpenMode::read_write;
    } else if (option == "mode=rwc") {
        target.mode = OpenMode::read_write_create;
    } else {
        return fail("unknown connection option '{}'", option);
    }
    target.path = std::string(text.substr(0, query));
    return target;
}

bool Row::is_null(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Row::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string Row::text(int column) const {
    return std::string(text_view(column));
}

std::string_view Row::text_view(int column) const {
    // The text must be fetched before its length: this call may convert the value to UTF-8, and
    // sqlite3_column_bytes then counts the converted bytes. Taking the length from SQLite also
    // keeps text with embedded zero bytes whole.
    const auto* bytes = sqlite3_column_text(stmt_, column);
    if (!bytes) return {};
    return {reinterpret_cast<const char*>(bytes),
            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::optional<std::int64_t> Row::optional_integer(int column) const {
    if (is_null(column)) return std::nullopt;
    return integer(column);
}

std::optional<std::string> Row::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), in_use_(std::exchange(other.in_use_, nullptr)) {}

Statement::~Statement() {
    // A moved-from handle holds no statement and must neither finalize it nor free its cache
    // entry.
    if (!stmt_) return;
    if (in_use_) {
        // The reset comes before the mark is cleared, so the next user gets a statement with no
        // open read and no old bindings.
        reset();
        *in_use_ = false;
    } else {
        sqlite3_finalize(stmt_);
    }
}

Result<bool> Statement::step() {
    int code = sqlite3_step(stmt_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    // The message is taken before the reset, while the failed step is still the connection's
    // latest call.
    Error error(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
    sqlite3_reset(stmt_);
    return fail(std::move(error));
}

Status Statement::run() {
    while (true) {
        auto has_row = step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) return {};
    }
}

// sqlite3_reset leaves bindings in place, so they are cleared separately; a parameter not bound
// again then reads as NULL. The code sqlite3_reset returns repeats the last step's failure, which
// step() has already reported.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Status Statement::check_bind(int code) {
    if (code == SQLITE_OK) return {};
    return fail(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

Status Statement::bind_null(int index) {
    return check_bind(sqlite3_bind_null(stmt_, index));
}

Status Statement::bind_integer(int index, std::int64_t value) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind_text(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text need not
    // outlive the binding.
    return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                                          SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<std::unique_ptr<Connection>> Connection::open(const ConnectionTarget& target) {
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(target.path.c_str(), &db, open_flags(target.mode), nullptr);
    if (code != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It holds the message, so
        // that is read first, and it still has to be closed. Without a handle the text comes from
        // the code alone, and closing null does nothing.
        Error error(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
        sqlite3_close_v2(db);
        return fail(std::move(error));
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
    // Finalizes cached statements even if a handle still refers to one, so no Statement may
    // outlive its connection.
    for (auto& [sql, cached] : statement_cache_) sqlite3_finalize(cached.stmt);
    sqlite3_close_v2(db_);
}

Error Connection::last_error() const {
    return Error(sqlite3_errmsg(db_));
}

std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

Status Connection::execute_script(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    Error error(message ? message : sqlite3_errmsg(db_));
    // sqlite3_exec allocates the message, which has to be released with SQLite's own function once
    // the error has been built from it.
    sqlite3_free(message);
    return fail(std::move(error));
}

void Connection::release_cache() {
    sqlite3_db_release_memory(db_);
}

// Returns the cached statement when it is free, prepares and caches one when the text is new, and
// prepares an uncached one when the cached one is busy or the caller asked for that. The handle
// keeps a pointer to the entry's `in_use`; this works because an unordered_map does not move its
// elements when it grows.
Result<Statement> Connection::prepare(std::string_view sql, Caching caching) {
    CachedStatement* cached = nullptr;
    if (caching == Caching::cached) {
        // Creates an empty entry for a new text, which is filled in below or erased if preparing
        // fails.
        cached = &statement_cache_[std::string(sql)];
        if (cached->stmt && !cached->in_use) {
            cached->in_use = true;
            return Statement(cached->stmt, &cached->in_use);
        }
        if (cached->stmt) cached = nullptr;  // busy: this handle gets a statement of its own
    }
    sqlite3_stmt* stmt = nullptr;
    // The length is passed because a string_view need not end in a zero byte.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
        if (cached) statement_cache_.erase(std::string(sql));
        return fail(last_error());
    }
    if (!cached) return Statement(stmt, nullptr);
    cached->stmt = stmt;
    cached->in_use = true;
    return Statement(stmt, &cached->in_use);
}

Result<Transaction> Transaction::begin(Connection& connection) {
    // IMMEDIATE takes the write lock at once, so waiting for another writer, up to the busy
    // timeout, happens here and not at the first write halfway through the work.
    if (auto begun = connection.execute_script("BEGIN IMMEDIATE"); !begun) {
        return fail(begun.error());
    }
    return Transaction(connection);
}

Transaction::~Transaction() {
    // Null after a successful commit or a move, so only the handle that still owns an open
    // transaction rolls it back.
    if (connection_) (void)connection_->execute_script("ROLLBACK");
}

Status Transaction::commit() {
    auto committed = connection_->execute_script("COMMIT");
    // Cleared only on success: after a failed COMMIT the destructor still rolls back. Calling
    // commit() again after a success would use a null connection.
    if (committed) connection_ = nullptr;
    return committed;
}

Status checkpoint_and_empty_log(Connection& connection) {
    auto busy = connection.query_optional("PRAGMA wal_checkpoint(TRUNCATE)",
                                          [](const Row& row) { return row.integer(0); });
    if (!busy) return fail(busy.error());
    // SQLite reports a blocked checkpoint as a normal row whose first column is 1, not as an
    // error, so it is turned into a failure here.
    if (busy->value_or(0) != 0) return fail("the write-ahead log is in use by another reader");
    return {};
}

}  // namespace app_lib::db
