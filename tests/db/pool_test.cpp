// The connection pool: its limit, order of service, time-out, after-connect
// hook, idle and age limits, the cache an idle connection gives back and the
// return of connections.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sqlcipher/sqlite3.h>

#include "db/pool.h"
#include "support/temp_dir.h"

namespace app_lib::db {
namespace {

using namespace std::chrono_literals;

// Each test works on a database file in a directory of its own. The directory is a member, so it
// outlives the pools, which are locals of the test bodies.
struct PoolFixture : testing::Test {
    test::TempDir dir;

    PoolOptions options(std::size_t max_connections) {
        PoolOptions options;
        options.connection_string =
            connection_string(dir.path() / "pool.db", OpenMode::read_write_create);
        options.max_connections = max_connections;
        return options;
    }
};

// Polls a condition that another thread makes true (no timing is asserted).
template <typename Condition>
bool eventually(Condition condition) {
    // Sleeps at most 5000 times for 1 ms, so a condition that stays false gives up after some five
    // seconds. The condition runs once more after the loop, even when it has just been true, so it
    // must bear being repeated.
    for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
    return condition();
}

// Opening makes one connection at once, whatever the maximum, and the hook counter shows that
// lending it again does not connect anew.
TEST_F(PoolFixture, OpeningConnectsOnceAndKeepsTheConnectionIdle) {
    int hook_runs = 0;
    auto opts = options(5);
    opts.after_connect = [&](Connection&) -> Status {
        ++hook_runs;
        return {};
    };
    auto pool = Pool::open(opts);
    ASSERT_TRUE(pool) << pool.error().message();
    EXPECT_EQ(hook_runs, 1);
    EXPECT_EQ((*pool)->size(), 1u);
    EXPECT_EQ((*pool)->idle_count(), 1u);
    {
        auto connection = (*pool)->acquire();
        ASSERT_TRUE(connection);
        EXPECT_EQ((*pool)->idle_count(), 0u);
    }
    EXPECT_EQ(hook_runs, 1);  // the idle connection was lent again
    EXPECT_EQ((*pool)->idle_count(), 1u);
}

// The order matters: the hook must accept the connection that opening makes and refuse the next
// one. The flag is captured by reference, so changing it here changes what the pool's hook does.
TEST_F(PoolFixture, AHookErrorFailsTheConnectAndFreesItsSlot) {
    bool refuse = false;
    auto opts = options(1);
    opts.after_connect = [&](Connection&) -> Status {
        if (refuse) return fail("hook refused");
        return {};
    };
    // Without this the first acquire would be lent the connection made by opening, and the hook
    // would not run again.
    opts.max_lifetime = 0ms;  // every returned connection is closed
    auto pool = Pool::open(opts);
    ASSERT_TRUE(pool);
    refuse = true;
    auto refused = (*pool)->acquire();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "hook refused");
    refuse = false;
    // The maximum is one, so this succeeds only if the refused connect gave its place back;
    // otherwise the call would wait for a connection nobody holds.
    EXPECT_TRUE((*pool)->acquire());
}

// Read-only mode does not create the file, and since opening connects at once, the error comes
// from open and not from the first acquire.
TEST_F(PoolFixture, OpeningFailsForAMissingFileInReadOnlyMode) {
    PoolOptions opts;
    opts.connection_string = connection_string(dir.path() / "absent.db", OpenMode::read_only);
    auto pool = Pool::open(opts);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().message(), "unable to open database file");
}

TEST_F(PoolFixture, NeverLendsMoreThanItsMaximumAndTimesOut) {
    auto opts = options(2);
    opts.acquire_timeout = 50ms;
    auto pool = Pool::open(opts).value();
    auto first = pool->acquire();
    auto second = pool->acquire();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(pool->size(), 2u);
    // Both connections are still held, so this call waits the full 50 ms and then fails.
    auto third = pool->acquire();
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message(), "pool timed out while waiting for an open connection");
    // A caller that timed out has left the queue, so a connection returned later is not kept for
    // it.
    EXPECT_EQ(pool->waiting_count(), 0u);
}

TEST_F(PoolFixture, ServesWaitingCallersInOrderOfArrival) {
    auto pool = Pool::open(options(1)).value();
    std::vector<int> served;
    std::mutex served_mutex;
    // Held in an optional so that the only connection can be given back at a chosen moment, by the
    // reset below.
    std::optional<PooledConnection> held(std::move(pool->acquire().value()));
    std::vector<std::jthread> callers;
    for (int i = 0; i < 4; ++i) {
        // The number is captured by value because the loop goes on changing its own variable while
        // the thread runs.
        callers.emplace_back([&, i] {
            auto connection = pool->acquire();
            ASSERT_TRUE(connection);
            std::lock_guard lock(served_mutex);
            // The connection is still held here, and it is returned only after the lock is
            // released. The next caller is therefore served after this number is stored, which
            // makes the order in the list exact.
            served.push_back(i);
        });
        // The next thread starts only once this one is in the queue; otherwise the threads could
        // arrive in a different order from their numbers.
        ASSERT_TRUE(eventually([&] { return pool->waiting_count() == std::size_t(i + 1); }));
    }
    held.reset();
    // Destroying the threads joins them, so the list can be read below without the mutex.
    callers.clear();
    EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(PoolFixture, ClosesIdleConnectionsAfterTheIdleLimit) {
    auto opts = options(3);
    opts.idle_timeout = 20ms;
    auto pool = Pool::open(opts).value();
    {
        // Two connections held at the same time force the pool to open a second one; both become
        // idle at the end of the block.
        auto a = pool->acquire();
        auto b = pool->acquire();
        ASSERT_TRUE(a && b);
    }
    // Zero means that the pool keeps no minimum number of connections open.
    EXPECT_TRUE(eventually([&] { return pool->size() == 0; }));
    EXPECT_TRUE(pool->acquire());  // a new connection is opened when needed
}

TEST_F(PoolFixture, ReplacesConnectionsPastTheAgeLimit) {
    int hook_runs = 0;
    auto opts = options(1);
    opts.max_lifetime = 0ms;
    opts.after_connect = [&](Connection&) -> Status {
        ++hook_runs;
        return {};
    };
    auto pool = Pool::open(opts).value();
    // Even the connection made by opening is past an age limit of zero, so it is not kept.
    EXPECT_EQ(pool->size(), 0u);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool->acquire());
    // One run for opening and one for each of the three acquires gives 4.
    EXPECT_EQ(hook_runs, 4);
}

// The bytes of pages a connection caches, as SQLite counts them.
int cached_bytes(Connection& connection) {
    int bytes = 0, highest = 0;
    // The last argument leaves SQLite's highest value as it is. The count stays 0 if the call
    // fails.
    sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &bytes, &highest, 0);
    return bytes;
}

// Fills the connection's page cache by reading a table of about a mebibyte.
void read_a_mebibyte(Connection& connection) {
    // Writes 2000 blobs of 500 bytes, 1,000,000 bytes in all. A further call on the same file adds
    // as many rows again.
    ASSERT_TRUE(connection.execute_script(
        "CREATE TABLE IF NOT EXISTS t (b BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO t SELECT randomblob(500) FROM n"));
    ASSERT_TRUE(connection.query_optional("SELECT sum(length(b)) FROM t",
                                          [](const Row& row) { return row.integer(0); }));
    // Makes sure that there is something to give back. A failed assertion here leaves only this
    // helper, not the test that called it.
    ASSERT_GT(cached_bytes(connection), 512 << 10);
}

TEST_F(PoolFixture, AConnectionLeftIdleGivesItsCachedPagesBack) {
    auto opts = options(2);
    opts.release_cache_after = 0ms;
    auto pool = Pool::open(opts).value();
    // The lent connection is a temporary that lives to the end of the statement, so it goes back
    // to the pool with its cache filled.
    read_a_mebibyte(*pool->acquire().value());
    EXPECT_TRUE(eventually([&] { return cached_bytes(*pool->acquire().value()) < (64 << 10); }));
    EXPECT_EQ(pool->size(), 1u);  // the same connection, kept open

    // One lent again before the limit keeps what it cached.
    opts.release_cache_after = std::chrono::hours(1);
    // The file is the same as before, so the table already exists and grows to 4000 rows.
    pool = Pool::open(opts).value();
    read_a_mebibyte(*pool->acquire().value());
    EXPECT_GT(cached_bytes(*pool->acquire().value()), 512 << 10);
}

TEST_F(PoolFixture, ClosedPoolRefusesCallersAndClosesReturnedConnections) {
    auto pool = Pool::open(options(2)).value();
    auto lent = pool->acquire();
    ASSERT_TRUE(lent);
    pool->close();
    // A lent connection still counts after closing; it leaves the count only when it is returned.
    EXPECT_EQ(pool->size(), 1u);
    auto refused = pool->acquire();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "attempted to acquire a connection on a closed pool");
    { auto returned = std::move(*lent); }
    EXPECT_EQ(pool->size(), 0u);
}

// Eight threads share at most five connections, so some may have to wait for another to finish.
TEST_F(PoolFixture, ManyThreadsShareTheConnections) {
    auto opts = options(5);
    auto pool = Pool::open(opts).value();
    // WAL mode is stored in the database file, so connections opened later use it too.
    ASSERT_TRUE(pool->acquire().value()->execute_script(
        "PRAGMA journal_mode = WAL; CREATE TABLE t (n INTEGER)"));
    std::atomic<int> failures = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 25; ++i) {
                    auto connection = pool->acquire();
                    if (!connection || !(*connection)->execute("INSERT INTO t VALUES (?)", t)) {
                        // Failures are counted in an atomic and checked once the block's end has
                        // joined the threads.
                        ++failures;
                    }
                }
            });
        }
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(pool->size(), 5u);
    auto count = pool->acquire().value()->query_optional(
        "SELECT count(*) FROM t", [](const Row& row) { return row.integer(0); });
    // 8 threads with 25 inserts each make 200 rows, so no insert was lost or made twice.
    EXPECT_EQ(count.value(), 200);
}

}  // namespace
}  // namespace app_lib::db
