// The connection pool.
#include "db/pool.h"

#include <algorithm>
#include <vector>

#include "platform/process_heap.h"

namespace app_lib::db {

PooledConnection::~PooledConnection() {
    // A moved-from handle holds a null connection, so a connection passed along through several
    // handles is released once, by the last of them.
    if (connection_) pool_->release(std::move(connection_), created_);
}

Pool::Pool(PoolOptions options, ConnectionTarget target)
    : options_(std::move(options)), target_(std::move(target)) {}

Pool::~Pool() {
    // Each handle shares ownership of the pool, so nothing is lent any more when this runs.
    // `reaper_` is the last member and so is destroyed first: its thread is stopped and joined
    // while the mutex and the idle list still exist.
    close();
}

Result<std::shared_ptr<Pool>> Pool::open(PoolOptions options) {
    auto target = parse_connection_string(options.connection_string);
    if (!target) return fail(target.error());
    std::shared_ptr<Pool> pool(new Pool(std::move(options), std::move(*target)));
    // The handle ends with this statement, which puts the tested connection on the idle list
    // before the reaper starts.
    if (auto first = pool->acquire(); !first) return fail(first.error());
    // The thread gets a raw pointer because a shared one would keep the pool alive for as long as
    // the thread runs, and the destructor that stops it would never be reached.
    pool->reaper_ = std::jthread([raw = pool.get()](std::stop_token stop) { raw->reap(stop); });
    return pool;
}

Result<PooledConnection> Pool::acquire() {
    const auto deadline = Clock::now() + options_.acquire_timeout;
    std::unique_lock lock(mutex_);
    // The ticket marks the place in the queue. List iterators survive changes elsewhere in the
    // list, so a caller that times out can leave from the middle.
    auto ticket = waiters_.insert(waiters_.end(), next_ticket_++);
    auto leave_queue = [&] {
        waiters_.erase(ticket);
        // The next caller may be at the front now, and a second idle connection or free slot may
        // already be there for it.
        changed_.notify_all();
    };
    while (true) {
        if (closed_) {
            leave_queue();
            return fail("attempted to acquire a connection on a closed pool");
        }
        if (waiters_.front() == *ticket) {
            if (!idle_.empty()) {
                // The most recently returned connection, so that the others can age out.
                IdleConnection idle = std::move(idle_.back());
                idle_.pop_back();
                leave_queue();
                lock.unlock();
                return lend_idle(std::move(idle));
            }
            if (open_count_ < options_.max_connections) {
                // The slot is counted under the lock, before the slow connect runs without it.
                // With a maximum of 5 and 4 open, a second caller arriving during the connect sees
                // 5 and waits.
                ++open_count_;
                leave_queue();
                lock.unlock();
                return connect_new();
            }
        }
        // The deadline is fixed on entry, so wakes meant for other waiters or the reaper only
        // repeat the checks and don't lengthen the wait.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
            Clock::now() >= deadline) {
            leave_queue();
            return fail("pool timed out while waiting for an open connection");
        }
    }
}

// Runs without the lock; the connection has already left `idle_`, so the reaper can't reach it
// during the test query.
Result<PooledConnection> Pool::lend_idle(IdleConnection idle) {
    if (!expired(idle, Clock::now()) && idle.connection->execute_script("SELECT 1")) {
        return PooledConnection(shared_from_this(), std::move(idle.connection), idle.created);
    }
    // The slot stays reserved for the replacement.
    idle.connection.reset();
    return connect_new();
}

// The caller must have counted the slot in `open_count_` already. Success hands that count on to
// the handle; failure gives it back and wakes the waiters.
Result<PooledConnection> Pool::connect_new() {
    auto connection = Connection::open(target_);
    Status ready = connection ? Status() : fail(connection.error());
    if (ready && options_.after_connect) ready = options_.after_connect(**connection);
    if (!ready) {
        if (connection) connection->reset();
        std::lock_guard lock(mutex_);
        --open_count_;
        changed_.notify_all();
        return fail(ready.error());
    }
    return PooledConnection(shared_from_this(), std::move(*connection), Clock::now());
}

void Pool::release(std::unique_ptr<Connection> connection, Clock::time_point created) {
    std::unique_lock lock(mutex_);
    auto now = Clock::now();
    if (closed_ || now - created >= options_.max_lifetime) {
        --open_count_;
        changed_.notify_all();
        lock.unlock();
        return;  // the connection closes here, outside the lock
    }
    idle_.push_back({std::move(connection), created, now});
    // Brings the reaper's due time forward if this connection needs it sooner. If it sleeps until
    // second 600 and a connection returns at second 100, the default 30 seconds make it due at
    // 130.
    reaper_due_ = std::min(reaper_due_, now + options_.release_cache_after);
    changed_.notify_all();
}

bool Pool::expired(const IdleConnection& idle, Clock::time_point now) const {
    return now - idle.returned >= options_.idle_timeout ||
           now - idle.created >= options_.max_lifetime;
}

// With the default limits, a connection created 1500 seconds before its return closes 300 seconds
// after it, by age, not at 600. Its cache is due first, at 30 seconds; once that is released, 300
// is the answer.
Pool::Clock::time_point Pool::next_reap(const IdleConnection& idle) const {
    const Clock::time_point closes =
        std::min(idle.returned + options_.idle_timeout, idle.created + options_.max_lifetime);
    return idle.cache_released ? closes
                               : std::min(closes, idle.returned + options_.release_cache_after);
}

void Pool::reap(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        auto now = Clock::now();
        // Expired connections are moved here so that they close after the lock is dropped.
        std::vector<std::unique_ptr<Connection>> expired_connections;
        bool caches_released = false;
        auto next_check = Clock::time_point::max();
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (expired(*it, now)) {
                expired_connections.push_back(std::move(it->connection));
                it = idle_.erase(it);
                --open_count_;
            } else {
                if (!it->cache_released && now - it->returned >= options_.release_cache_after) {
                    // Brief, and under the lock, so that nobody is lent it meanwhile.
                    it->connection->release_cache();
                    it->cache_released = caches_released = true;
                }
                next_check = std::min(next_check, next_reap(*it));
                ++it;
            }
        }
        if (!expired_connections.empty() || caches_released) {
            changed_.notify_all();
            lock.unlock();
            expired_connections.clear();
            // What the connections freed leaves the process now, not at the next trim.
            platform::return_free_heap();
            lock.lock();
            // The idle list may have changed while the lock was free, so `next_check` is stale and
            // the pass starts again.
            continue;
        }
        // A connection returned meanwhile may be due before `next_check`.
        reaper_due_ = next_check;
        if (next_check == Clock::time_point::max()) {
            changed_.wait(lock, stop, [&] { return !idle_.empty(); });
        } else {
            // Ends at `next_check`, on a stop request, or when `release` has lowered
            // `reaper_due_`. Both values are equal when the wait begins, so other notifications
            // don't end it.
            changed_.wait_until(lock, stop, next_check, [&] { return reaper_due_ < next_check; });
        }
    }
}

void Pool::close() {
    // Declared outside the locked block so that the swapped-out connections close after the mutex
    // is released.
    std::deque<IdleConnection> idle;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Lent connections stay counted until `release` sees `closed_` and drops them one by one.
        // A second close finds no idle ones and subtracts nothing.
        open_count_ -= idle_.size();
        idle.swap(idle_);
        changed_.notify_all();
    }
}

std::size_t Pool::size() const {
    std::lock_guard lock(mutex_);
    return open_count_;
}

std::size_t Pool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

std::size_t Pool::waiting_count() const {
    std::lock_guard lock(mutex_);
    // A caller served at once adds and removes its ticket under one hold of the lock, so it never
    // shows up here.
    return waiters_.size();
}

}  // namespace app_lib::db
