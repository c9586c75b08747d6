// A small connection pool over SQLCipher connections: a fixed maximum, callers
// waiting in order of arrival up to a time-out, a hook run on every new
// connection, idle and age limits enforced by a reaper thread (which also
// takes the page cache of a connection left idle a while), and a test of an
// idle connection before it is lent again. Connections go back to the pool
// when their `PooledConnection` handle ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "db/sqlite.h"
#include "lib/error.h"

namespace app_lib::db {

struct PoolOptions {
    std::string connection_string;
    std::size_t max_connections = 5;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
    std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
    // An idle connection frees its cached pages once idle this long: what a
    // burst of work (a folder run) cached is not held while nothing reads.
    std::chrono::milliseconds release_cache_after = std::chrono::seconds(30);
    // Runs on every new connection before anyone receives it; an error fails that connect.
    std::function<Status(Connection&)> after_connect;
};

class Pool;

// A connection lent by the pool; it returns to the pool when the handle ends.
class PooledConnection {
  public:
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&&) = delete;
    ~PooledConnection();

    Connection& operator*() { return *connection_; }
    Connection* operator->() { return connection_.get(); }

  private:
    friend class Pool;
    using Clock = std::chrono::steady_clock;
    PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection,
                     Clock::time_point created)
        : pool_(std::move(pool)), connection_(std::move(connection)), created_(created) {}

    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> connection_;
    Clock::time_point created_;
};

class Pool : public std::enable_shared_from_this<Pool> {
  public:
    // Connects once to prove the connection string and keeps that connection idle.
    static Result<std::shared_ptr<Pool>> open(PoolOptions options);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    Result<PooledConnection> acquire();
    // Refuses further callers and closes idle connections; lent ones close on return.
    void close();

    // Connections open now, lent or idle.
    std::size_t size() const;
    std::size_t idle_count() const;
    // Callers waiting for a connection.
    std::size_t waiting_count() const;

  private:
    friend class PooledConnection;
    using Clock = std::chrono::steady_clock;
    struct IdleConnection {
        std::unique_ptr<Connection> connection;
        Clock::time_point created;
        Clock::time_point returned;
        bool cache_released = false;
    };

    explicit Pool(PoolOptions options, ConnectionTarget target);
    Result<PooledConnection> connect_new();
    Result<PooledConnection> lend_idle(IdleConnection idle);
    void release(std::unique_ptr<Connection> connection, Clock::time_point created);
    bool expired(const IdleConnection& idle, Clock::time_point now) const;
    // When the reaper next has something to do for `idle`, which has not expired.
    Clock::time_point next_reap(const IdleConnection& idle) const;
    void reap(std::stop_token stop);

    PoolOptions options_;
    ConnectionTarget target_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<IdleConnection> idle_;
    std::size_t open_count_ = 0;                               // lent, idle and being opened
    Clock::time_point reaper_due_ = Clock::time_point::max();  // the reaper's next pass
    std::list<std::uint64_t> waiters_;
    std::uint64_t next_ticket_ = 0;
    bool closed_ = false;
    std::jthread reaper_;
};

}  // namespace app_lib::db
