// The statement layer (connection strings, binding, NULL reading, statement
// cache, transactions) and the json_extract / json_remove functions.
#include <gtest/gtest.h>

#include "db/json_functions.h"
#include "db/sqlite.h"
#include "support/temp_dir.h"

namespace app_lib::db {
namespace {

// The path holds a question mark, which also starts the mode parameter, so the round trip shows
// that the path is not cut at it.
TEST(ConnectionString, MapsModesBothWays) {
    for (OpenMode mode : {OpenMode::read_only, OpenMode::read_write, OpenMode::read_write_create}) {
        auto parsed = parse_connection_string(connection_string("/a?b/c.db", mode));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->path, "/a?b/c.db");
        EXPECT_EQ(parsed->mode, mode);
    }
    // The exact texts are checked as well, since a round trip alone would also pass if both
    // directions shared the same mistake.
    EXPECT_EQ(connection_string("/d/q.db", OpenMode::read_only), "sqlite:/d/q.db?mode=ro");
    EXPECT_EQ(connection_string("/d/q.db", OpenMode::read_write_create), "sqlite:/d/q.db?mode=rwc");
    // Another scheme and an unknown mode are errors; neither falls back to a default.
    EXPECT_FALSE(parse_connection_string("postgres:/x"));
    EXPECT_FALSE(parse_connection_string("sqlite:/x?mode=wr"));
}

// Gives each test an open connection to a new file. The directory is declared before the
// connection, so the connection is closed before the directory goes.
struct StatementFixture : testing::Test {
    void SetUp() override {
        auto opened =
            Connection::open({(dir.path() / "t.db").string(), OpenMode::read_write_create});
        // A fatal failure during set-up keeps gtest from running the test body, so the tests can
        // use the connection without checking it.
        ASSERT_TRUE(opened) << opened.error().message();
        // SQLite registers functions for one connection only, so this is needed for each one
        // opened.
        ASSERT_TRUE(register_json_functions((*opened)->handle()));
        connection = std::move(*opened);
    }

    test::TempDir dir;
    std::unique_ptr<Connection> connection;
};

TEST_F(StatementFixture, BindsAndReadsValuesWithNulls) {
    ASSERT_TRUE(connection->execute_script("CREATE TABLE t (a INTEGER, b TEXT, c TEXT)"));
    std::optional<std::string> none;
    std::optional<std::int64_t> seven = 7;
    // An optional binds its value, or NULL when it holds none.
    ASSERT_TRUE(connection->execute("INSERT INTO t VALUES (?, ?, ?)", seven, "x", none));
    // The first value is a plain NULL; the last is an optional that holds an empty text, which
    // must be stored as text and not as NULL.
    ASSERT_TRUE(connection->execute("INSERT INTO t VALUES (?, ?, ?)", nullptr, std::string("y"),
                                    std::optional<std::string>("")));
    auto rows = connection->query_all("SELECT a, b, c FROM t ORDER BY b", [](const Row& row) {
        // Reads the same columns in two ways. The optional readers tell NULL from a value, while
        // the plain ones turn NULL into 0 or an empty text.
        return std::tuple(row.optional_integer(0), row.integer(0), row.text(1),
                          row.optional_text(2), row.text(2));
    });
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(rows->at(0),
              std::tuple(std::optional<std::int64_t>(7), 7, "x", std::optional<std::string>(), ""));
    // The NULL integer reads as no value and as 0. The empty text is present in both readings,
    // unlike the NULL in the row before.
    EXPECT_EQ(rows->at(1), std::tuple(std::optional<std::int64_t>(), 0, "y",
                                      std::optional<std::string>(""), ""));
}

TEST_F(StatementFixture, ReturnsSqliteErrorTextsUnchanged) {
    // The table does not exist, so SQLite refuses the text when it is prepared, before any row is
    // read.
    auto missing = connection->execute("SELECT * FROM nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no such table: nowhere");
    ASSERT_TRUE(connection->execute_script("CREATE TABLE u (k TEXT UNIQUE)"));
    ASSERT_TRUE(connection->execute("INSERT INTO u VALUES (?)", "a"));
    // Uses the same SQL text as the insert before, so this failure happens on a statement that the
    // cache has already handed out.
    auto duplicate = connection->execute("INSERT INTO u VALUES (?)", "a");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message(), "UNIQUE constraint failed: u.k");
    // The cached statement recovered from its failure.
    EXPECT_TRUE(connection->execute("INSERT INTO u VALUES (?)", "b"));
}

// The outer statement is still being stepped when the same text is run again inside the loop. If
// both shared one statement, the inner run would reset the outer one and spoil its place.
TEST_F(StatementFixture, NestedQueriesOfOneTextEachGetTheirOwnStatement) {
    ASSERT_TRUE(connection->execute_script("CREATE TABLE t (n INTEGER)"));
    ASSERT_TRUE(connection->execute_script("INSERT INTO t VALUES (1), (2), (3)"));
    const std::string sql = "SELECT n FROM t ORDER BY n";
    auto read = [](const Row& row) { return row.integer(0); };

    auto outer = connection->prepare(sql);
    ASSERT_TRUE(outer);
    std::vector<std::int64_t> seen;
    // The limit of 10 ends the loop if the outer query keeps starting again; normally it stops
    // after three rows.
    while (seen.size() < 10) {
        auto has_row = outer->step();
        ASSERT_TRUE(has_row) << has_row.error().message();
        if (!*has_row) break;
        seen.push_back(outer->row().integer(0));
        auto inner = connection->query_all(sql, read);
        ASSERT_TRUE(inner) << inner.error().message();
        EXPECT_EQ(inner->size(), 3u);
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
    // The text can still be run after the nested use, while the outer statement object exists.
    EXPECT_EQ(connection->query_all(sql, read).value().size(), 3u);
}

TEST_F(StatementFixture, BindsASpanAsOneParameterPerElement) {
    std::vector<std::int64_t> values = {3, 4, 5};
    auto statement = connection->prepare("SELECT ? + ? * ?", Connection::Caching::uncached);
    ASSERT_TRUE(statement);
    // The three elements fill the three parameters in order, so the query computes 3 + 4 * 5 = 23.
    // In reverse order it would give 5 + 4 * 3 = 17.
    ASSERT_TRUE(statement->bind_all(std::span<const std::int64_t>(values)));
    ASSERT_TRUE(statement->step().value());
    EXPECT_EQ(statement->row().integer(0), 23);
}

// The first block ends without a commit and its row is undone when the transaction object goes.
// The second commits, so only the 2 is left.
TEST_F(StatementFixture, TransactionRollsBackUnlessCommitted) {
    ASSERT_TRUE(connection->execute_script("CREATE TABLE t (n INTEGER)"));
    {
        auto transaction = Transaction::begin(*connection);
        ASSERT_TRUE(transaction);
        // The insert succeeds inside the transaction, so its absence later comes from the rollback
        // and not from a failed statement.
        ASSERT_TRUE(connection->execute("INSERT INTO t VALUES (1)"));
    }
    {
        auto transaction = Transaction::begin(*connection);
        ASSERT_TRUE(connection->execute("INSERT INTO t VALUES (2)"));
        ASSERT_TRUE(transaction->commit());
    }
    auto values =
        connection->query_all("SELECT n FROM t", [](const Row& r) { return r.integer(0); });
    EXPECT_EQ(values.value(), std::vector<std::int64_t>{2});
}

// One json_extract / json_remove call: its result as SQLite's typeof() and text.
struct JsonCase {
    std::string sql;
    std::string type;   // "null", "integer", "real", "text" or "error"
    std::string value;  // the text of the value, or the error message
};

TEST_F(StatementFixture, JsonFunctionsFollowSqlite) {
    // Paths are followed step by step: '$.a.b[2].c' goes through a and b to the third element,
    // counted from 0, and takes its c. JSON true and false come back as 1 and 0, and an object as
    // JSON text with its keys in their written order. Several paths give one array with null for a
    // missing member, where a single missing path gives NULL. Removing '$' removes the whole
    // value, so the result is NULL.
    const std::vector<JsonCase> cases = {
        {"json_extract('{\"a\":{\"b\":[10,20,{\"c\":\"x\"}]}}', '$.a.b[2].c')", "text", "x"},
        {"json_extract('{\"a\":{\"b\":[10,20]}}', '$.a.b[1]')", "integer", "20"},
        {"json_extract('{\"a\":1.5}', '$.a')", "real", "1.5"},
        {"json_extract('{\"a\":true,\"b\":false}', '$.a')", "integer", "1"},
        {"json_extract('{\"a\":false}', '$.a')", "integer", "0"},
        {"json_extract('{\"a\":null}', '$.a')", "null", ""},
        {"json_extract('{\"a\":\"\"}', '$.a')", "text", ""},
        {"json_extract('{\"b\":{\"y\":1,\"x\":[1,2]}}', '$.b')", "text", "{\"y\":1,\"x\":[1,2]}"},
        {"json_extract('{\"a b\":3}', '$.\"a b\"')", "integer", "3"},
        {"json_extract('{\"a\":1}', '$')", "text", "{\"a\":1}"},
        {"json_extract('{\"a\":1}', '$.missing')", "null", ""},
        {"json_extract('[1,2]', '$[5]')", "null", ""},
        {"json_extract('[1,2]', '$.a')", "null", ""},
        {"json_extract(NULL, '$.a')", "null", ""},
        {"json_extract('{\"a\":1}', NULL)", "null", ""},
        {"json_extract('{\"a\":1,\"b\":\"t\"}', '$.a', '$.b', '$.c')", "text", "[1,\"t\",null]"},
        {"json_extract('{\"a\":1', '$.a')", "error", "malformed JSON"},
        {"json_extract('not json', '$.a')", "error", "malformed JSON"},
        {"json_extract('{\"a\":1}', 'a')", "error", "JSON path error near 'a'"},
        {"json_extract('{\"a\":1}', '$.a[x]')", "error", "JSON path error near '[x]'"},
        {"json_remove('{\"z\":1,\"summary\":\"s\",\"a\":2}', '$.summary')", "text",
         "{\"z\":1,\"a\":2}"},
        {"json_remove('{\"a\":[1,2,3]}', '$.a[1]', '$.missing')", "text", "{\"a\":[1,3]}"},
        {"json_remove('{\"a\":1}', '$')", "null", ""},
        {"json_remove(NULL, '$.a')", "null", ""},
        {"json_remove('{\"a\":1}')", "text", "{\"a\":1}"},
        {"json_remove('{bad', '$.a')", "error", "malformed JSON"},
        {"json_remove('{\"a\":1}', '$$')", "error", "JSON path error near '$'"},
    };
    for (const auto& c : cases) {
        // The subquery names the result v, so that its type and its text can be read side by side.
        // A NULL stays NULL through the cast and is read as an empty text, which is why the "null"
        // cases expect one.
        auto result = connection->query_optional(
            "SELECT typeof(v), CAST(v AS TEXT) FROM (SELECT " + c.sql + " AS v)",
            [](const Row& row) { return std::pair(row.text(0), row.text(1)); });
        if (c.type == "error") {
            ASSERT_FALSE(result) << c.sql;
            EXPECT_EQ(result.error().message(), c.value) << c.sql;
            // A failed call has no row to compare, so the checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(result) << c.sql << ": " << result.error().message();
        // The result holds an optional row, and the arrow reaches through it to the pair of type
        // and text.
        EXPECT_EQ((*result)->first, c.type) << c.sql;
        EXPECT_EQ((*result)->second, c.value) << c.sql;
    }
}

}  // namespace
}  // namespace app_lib::db
