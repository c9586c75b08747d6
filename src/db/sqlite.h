// The typed layer over one SQLCipher connection: connection strings, prepared
// statements with positional binding and column reading, and transactions.
// Errors carry SQLite's own message text unchanged. Used by the pool and by
// every query of the database module; other modules reach it through
// `Database::connection()` for the statements only they run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlcipher/sqlite3.h>

#include "lib/error.h"

namespace app_lib::db {

enum class OpenMode { read_only, read_write, read_write_create };

struct ConnectionTarget {
    std::string path;
    OpenMode mode = OpenMode::read_write_create;
};

// "sqlite:" + path + "?mode=ro|rw|rwc"; the mode is read from the last '?'.
std::string connection_string(const std::filesystem::path& path, OpenMode mode);
Result<ConnectionTarget> parse_connection_string(std::string_view text);

// One result row, read by column position. NULL reads as 0 or "" unless optional.
class Row {
  public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    bool is_null(int column) const;
    std::int64_t integer(int column) const;
    std::string text(int column) const;
    // The text without a copy; valid until the statement steps again.
    std::string_view text_view(int column) const;
    std::optional<std::int64_t> optional_integer(int column) const;
    std::optional<std::string> optional_text(int column) const;

  private:
    sqlite3_stmt* stmt_;
};

// A prepared statement. A cached one goes back to its connection's cache
// (reset, bindings cleared, free for the next user) when this handle ends; an
// uncached one is finalized.
class Statement {
  public:
    // `in_use`: the cache's mark of a cached statement, cleared when this handle ends.
    Statement(sqlite3_stmt* stmt, bool* in_use) : stmt_(stmt), in_use_(in_use) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Binds the values to the parameters 1, 2, ...; a span binds one parameter per element.
    template <typename... Args>
    Status bind_all(const Args&... args) {
        [[maybe_unused]] int index = 1;
        Status status;
        ((status = status ? bind_value(index, args) : status), ...);
        return status;
    }

    // True when a row is ready to read, false when the statement is done.
    Result<bool> step();
    Row row() const { return Row(stmt_); }
    // Steps to the end, ignoring any rows.
    Status run();
    // Makes the statement ready to bind and run again.
    void reset();

  private:
    template <typename T>
    Status bind_value(int& index, const T& value) {
        if constexpr (std::is_same_v<T, std::nullopt_t> || std::is_same_v<T, std::nullptr_t>) {
            return bind_null(index++);
        } else if constexpr (std::is_same_v<T, bool>) {
            return bind_integer(index++, value ? 1 : 0);
        } else if constexpr (std::is_integral_v<T>) {
            return bind_integer(index++, static_cast<std::int64_t>(value));
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return bind_text(index++, std::string_view(value));
        } else if constexpr (requires {
                                 value.has_value();
                                 *value;
                             }) {
            return value ? bind_value(index, *value) : bind_null(index++);
        } else {
            for (const auto& element : value) {
                if (auto bound = bind_value(index, element); !bound) return bound;
            }
            return {};
        }
    }

    Status bind_null(int index);
    Status bind_integer(int index, std::int64_t value);
    Status bind_text(int index, std::string_view value);
    Status check_bind(int code);

    sqlite3_stmt* stmt_ = nullptr;
    bool* in_use_ = nullptr;  // none for an uncached statement
};

// Runs a statement to its end, reading each row with `map`.
template <typename Mapper>
auto collect_rows(Statement& statement, Mapper&& map)
    -> Result<std::vector<std::invoke_result_t<Mapper, const Row&>>> {
    std::vector<std::invoke_result_t<Mapper, const Row&>> rows;
    while (true) {
        auto has_row = statement.step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) return rows;
        rows.push_back(map(statement.row()));
    }
}

class Connection {
  public:
    enum class Caching { cached, uncached };

    static Result<std::unique_ptr<Connection>> open(const ConnectionTarget& target);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() { return db_; }
    Error last_error() const;
    std::int64_t last_insert_rowid() const;

    // Runs SQL text without parameters (for pragmas and the key statement).
    Status execute_script(const std::string& sql);
    // Frees the pages this connection caches; only while nobody uses it.
    void release_cache();
    Result<Statement> prepare(std::string_view sql, Caching caching = Caching::cached);

    template <typename... Args>
    Status execute(std::string_view sql, const Args&... args) {
        auto statement = prepare_bound(sql, args...);
        if (!statement) return fail(statement.error());
        return statement->run();
    }

    template <typename Mapper, typename... Args>
    auto query_all(std::string_view sql, Mapper&& map, const Args&... args)
        -> Result<std::vector<std::invoke_result_t<Mapper, const Row&>>> {
        auto statement = prepare_bound(sql, args...);
        if (!statement) return fail(statement.error());
        return collect_rows(*statement, map);
    }

    // The first row only, or nothing when there is none.
    template <typename Mapper, typename... Args>
    auto query_optional(std::string_view sql, Mapper&& map, const Args&... args)
        -> Result<std::optional<std::invoke_result_t<Mapper, const Row&>>> {
        auto statement = prepare_bound(sql, args...);
        if (!statement) return fail(statement.error());
        auto has_row = statement->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) return std::nullopt;
        return map(statement->row());
    }

  private:
    explicit Connection(sqlite3* db) : db_(db) {}

    template <typename... Args>
    Result<Statement> prepare_bound(std::string_view sql, const Args&... args) {
        auto statement = prepare(sql);
        if (!statement) return statement;
        if (auto bound = statement->bind_all(args...); !bound) return fail(bound.error());
        return statement;
    }

    // One prepared statement per SQL text. While a handle holds it, a second
    // handle of the same text (a nested query) gets a statement of its own.
    struct CachedStatement {
        sqlite3_stmt* stmt = nullptr;
        bool in_use = false;
    };

    sqlite3* db_;
    std::unordered_map<std::string, CachedStatement> statement_cache_;
};

// Writes everything the write-ahead log holds into the database file and
// empties the log. A reader that holds the log past the busy wait makes it fail.
Status checkpoint_and_empty_log(Connection& connection);

// BEGIN IMMEDIATE on construction; rolled back unless committed.
class Transaction {
  public:
    static Result<Transaction> begin(Connection& connection);
    Transaction(Transaction&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Status commit();

  private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}
    Connection* connection_;
};

}  // namespace app_lib::db
