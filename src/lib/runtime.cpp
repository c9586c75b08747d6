#include "lib/runtime.h"

#include <exception>
#include <typeinfo>

#include <asio/strand.hpp>

namespace app_lib::runtime {

void Notify::notify_one() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    cv_.notify_one();
}

void Notify::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return pending_; });
    pending_ = false;
}

bool Notify::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return pending_; })) return false;
    pending_ = false;
    return true;
}

bool sleep_unless_cancelled(std::chrono::milliseconds duration, const CancelFlag& cancel) {
    constexpr std::chrono::milliseconds kPoll{50};
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (!cancel.is_cancelled()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now));
    }
    return false;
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

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
    workers_.reserve(worker_threads);
    for (unsigned i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    if (stopped_) return;
    stopped_ = true;
    // The stop goes to the back of the queue, so every task queued before it
    // runs first; timers still waiting are dropped.
    asio::post(io_, [this] { io_.stop(); });
    work_.reset();
    for (auto& worker : workers_) worker.join();
    blocking_.join();
}

std::unique_ptr<Runtime::IntervalTimer> Runtime::every(std::chrono::milliseconds period,
                                                       std::function<void()> tick) {
    return std::make_unique<IntervalTimer>(io_, period, std::move(tick));
}

struct Runtime::IntervalTimer::State : std::enable_shared_from_this<State> {
    State(asio::io_context& io, std::chrono::milliseconds p, std::function<void()> t)
        : timer(asio::make_strand(io)), period(p), tick(std::move(t)) {}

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
