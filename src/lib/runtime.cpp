/*
 * Implements the waits and the threads that the rest of the program runs on. Notify holds one
 * pending wake-up under its mutex, and ChangeNotice passes an announcement on to each subscribed
 * Notify. TaskLane starts threads as tasks arrive, and lets them end when idle; an ended thread
 * leaves its handle for a later `post` or `shutdown` to join. Runtime puts the lane beside the
 * blocking pool and must stop the lane first.
 */
#include "lib/runtime.h"

#include <exception>

#include "lib/log.h"

namespace app_lib::runtime {

void Notify::notify_one() {
    {
        // Setting the flag under the mutex keeps a waiter from missing it between its check and
        // its sleep. Several calls before a wait add up to one wake-up.
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    cv_.notify_one();
}

void Notify::wait() {
    expect_blocking_wait("Notify::wait");
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return pending_; });
    pending_ = false;
}

bool Notify::wait_for(std::chrono::milliseconds timeout) {
    expect_blocking_wait("Notify::wait_for");
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
}

bool Notify::wait_until(std::optional<std::chrono::system_clock::time_point> due,
                        const CancelFlag& stop) {
    expect_blocking_wait("Notify::wait_until");
    std::unique_lock lock(mutex_);
    const auto woken = [&] { return pending_; };
    if (due) {
        (void)cv_.wait_until(lock, stop.token(), *due, woken);
    } else {
        (void)cv_.wait(lock, stop.token(), woken);
    }
    // Why the wait ended is not told: a notification and a passed `due` both return true, so the
    // caller has to look at its own state again.
    pending_ = false;
    return !stop.is_cancelled();
}

ChangeNotice::Subscription::Subscription(const ChangeNotice& notice, Notify& wake)
    : notice_(notice), wake_(wake) {
    std::lock_guard lock(notice_.mutex_);
    notice_.subscribers_.push_back(&wake_);
}

ChangeNotice::Subscription::~Subscription() {
    std::lock_guard lock(notice_.mutex_);
    std::erase(notice_.subscribers_, &wake_);
}

// Holds the notice's mutex while it notifies, so a Subscription cannot end, and its signal go
// away, in the middle of the loop. Locks are taken in the order notice, then Notify.
void ChangeNotice::announce() const {
    std::lock_guard lock(mutex_);
    for (Notify* wake : subscribers_) wake->notify_one();
}

bool CancelFlag::wait_for(std::chrono::milliseconds duration) const {
    expect_blocking_wait("waiting for a cancel");
    // Nothing but the cancel wakes it: the condition is never true on its own.
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    (void)woken.wait_until(lock, token(), std::chrono::steady_clock::now() + duration,
                           [] { return false; });
    return !is_cancelled();
}

// Call it only inside a catch handler: a bare `throw` with no current exception terminates the
// program.
std::string detail::describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// At least one thread is allowed, since with a limit of 0 tasks would queue up and never run.
TaskLane::TaskLane(std::size_t max_threads, std::chrono::milliseconds keep_idle)
    : max_threads_(std::max<std::size_t>(1, max_threads)), keep_idle_(keep_idle) {}

TaskLane::~TaskLane() {
    shutdown();
}

void TaskLane::post(Task task) {
    std::unique_lock lock(mutex_);
    // Tests `stopped_`, not `stopping_`, so tasks still running during a shutdown can post more
    // work.
    if (stopped_) return;
    join_finished(lock);
    // A notified thread that has not woken yet still counts in `idle_`, just as its task still
    // counts in the queue. With two idle threads, a second queued task wakes one (2 > 2 is false)
    // and a third starts a new thread.
    queue_.push_back(std::move(task));
    // Every queued task beyond the idle threads gets a thread of its own.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
        // The list entry comes first so that the thread can be given its own position, which stays
        // valid while other entries come and go. The new thread waits for the mutex, so it cannot
        // touch the entry before it is assigned.
        threads_.emplace_back();
        auto self = std::prev(threads_.end());
        *self = std::thread([this, self] { work(self); });
    } else {
        ready_.notify_one();
    }
}

void TaskLane::work(Threads::iterator self) {
    std::unique_lock lock(mutex_);
    while (true) {
        // The queue is checked before `stopping_`, so a shutdown drains it first.
        if (!queue_.empty()) {
            Task task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
                log::error("app_lib::runtime",
                           "A task failed: " + detail::describe_current_exception());
            }
            task = nullptr;  // what it captured goes before the lock is taken again
            lock.lock();
            continue;
        }
        if (stopping_) break;
        ++idle_;
        const bool woken =
            ready_.wait_for(lock, keep_idle_, [&] { return !queue_.empty() || stopping_; });
        --idle_;
        if (!woken) break;  // idle too long
    }
    // Joined by the next post or by shutdown; this thread takes the lock no more.
    finished_.push_back(std::move(*self));
    // The handle was moved out first, because destroying a joinable std::thread terminates the
    // program.
    threads_.erase(self);
    ended_.notify_all();
}

// Releases the caller's lock while it joins, so state read before the call may have changed.
// `joining_` marks that gap and keeps `shutdown` from finishing while a `post` is in it.
void TaskLane::join_finished(std::unique_lock<std::mutex>& lock) {
    if (finished_.empty()) return;
    std::vector<std::thread> ended = std::move(finished_);
    finished_.clear();
    ++joining_;
    lock.unlock();
    for (std::thread& thread : ended) thread.join();
    lock.lock();
    --joining_;
    ended_.notify_all();
}

void TaskLane::shutdown() {
    std::unique_lock lock(mutex_);
    if (stopped_) return;
    stopping_ = true;
    ready_.notify_all();
    // Tasks that run meanwhile may post more, and so may a post that is joining
    // ended threads outside the lock: wait until every thread has ended and
    // no such post may still start one.
    const auto idle = [&] { return threads_.empty() && joining_ == 0; };
    while (!idle() || !finished_.empty()) {
        ended_.wait(lock, [&] { return !finished_.empty() || idle(); });
        join_finished(lock);
    }
    stopped_ = true;
}

std::size_t TaskLane::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

Runtime::Runtime(unsigned blocking_threads) : blocking_(blocking_threads) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    // The lane goes first: its tasks may still start blocking jobs and wait for their results,
    // which needs a running pool.
    lane_.shutdown();
    blocking_.join();
}

}  // namespace app_lib::runtime
