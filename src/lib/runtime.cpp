#include "lib/runtime.h"

#include <exception>

#include "lib/log.h"

namespace app_lib::runtime {

void Notify::notify_one() {
    {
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

std::string detail::describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

TaskLane::TaskLane(std::size_t max_threads, std::chrono::milliseconds keep_idle)
    : max_threads_(std::max<std::size_t>(1, max_threads)), keep_idle_(keep_idle) {}

TaskLane::~TaskLane() {
    shutdown();
}

void TaskLane::post(Task task) {
    std::unique_lock lock(mutex_);
    if (stopped_) return;
    join_finished(lock);
    queue_.push_back(std::move(task));
    // Every queued task beyond the idle threads gets a thread of its own.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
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
    threads_.erase(self);
    ended_.notify_all();
}

void TaskLane::join_finished(std::unique_lock<std::mutex>& lock) {
    if (finished_.empty()) return;
    std::vector<std::thread> ended = std::move(finished_);
    finished_.clear();
    lock.unlock();
    for (std::thread& thread : ended) thread.join();
    lock.lock();
}

void TaskLane::shutdown() {
    std::unique_lock lock(mutex_);
    if (stopped_) return;
    stopping_ = true;
    ready_.notify_all();
    // Tasks that run meanwhile may post more: wait until every thread has ended.
    while (!threads_.empty() || !finished_.empty()) {
        ended_.wait(lock, [&] { return !finished_.empty() || threads_.empty(); });
        join_finished(lock);
    }
    stopped_ = true;
}

std::size_t TaskLane::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

Runtime::Runtime(unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
    timer_thread_ = std::thread([this] {
        mark_event_loop_thread();
        io_.run();
    });
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    lane_.shutdown();
    // The stop goes to the back of the queue, so every handler queued before it
    // runs first; timers still waiting are dropped.
    asio::post(io_, [this] { io_.stop(); });
    work_.reset();
    timer_thread_.join();
    blocking_.join();
}

std::unique_ptr<Runtime::IntervalTimer> Runtime::every(std::chrono::milliseconds period,
                                                       std::function<void()> tick) {
    return std::make_unique<IntervalTimer>(io_, period, std::move(tick));
}

struct Runtime::IntervalTimer::State : std::enable_shared_from_this<State> {
    State(asio::io_context& io, std::chrono::milliseconds p, std::function<void()> t)
        : timer(io), period(p), tick(std::move(t)) {}

    void arm() {
        timer.expires_after(period);
        timer.async_wait([self = shared_from_this()](const std::error_code& ec) {
            if (!ec) self->run_tick();
        });
    }

    void run_tick() {
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            ticking_thread = std::this_thread::get_id();
        }
        tick();
        std::lock_guard lock(mutex);
        ticking_thread = {};
        tick_done.notify_all();
        if (!stopped) arm();
    }

    // Once this returns no tick runs, unless stop was called from the tick itself.
    void stop() {
        std::unique_lock lock(mutex);
        stopped = true;
        asio::post(timer.get_executor(), [self = shared_from_this()] { self->timer.cancel(); });
        if (ticking_thread == std::this_thread::get_id()) return;
        tick_done.wait(lock, [&] { return ticking_thread == std::thread::id(); });
    }

    asio::steady_timer timer;
    std::chrono::milliseconds period;
    std::function<void()> tick;
    std::mutex mutex;
    std::condition_variable tick_done;
    bool stopped = false;
    std::thread::id ticking_thread;  // the thread running a tick, none between ticks
};

Runtime::IntervalTimer::IntervalTimer(asio::io_context& io, std::chrono::milliseconds period,
                                      std::function<void()> tick)
    : state_(std::make_shared<State>(io, period, std::move(tick))) {
    state_->arm();
}

Runtime::IntervalTimer::~IntervalTimer() {
    stop();
}

void Runtime::IntervalTimer::stop() {
    state_->stop();
}

}  // namespace app_lib::runtime
