// The asynchronous runtime: an asio io_context on a few worker threads for
// tasks and timers, and a blocking pool for models, extraction and walks whose
// failures (exceptions) come back as error values.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "lib/error.h"

namespace app_lib::runtime {

// A shared flag that a running search, generation or job polls.
class CancelFlag {
  public:
    CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true, std::memory_order_relaxed); }
    bool is_cancelled() const { return flag_->load(std::memory_order_relaxed); }

  private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// A wake-up signal that keeps at most one pending notification.
class Notify {
  public:
    void notify_one();
    void wait();
    // True when woken, false when the timeout passed first.
    bool wait_for(std::chrono::milliseconds timeout);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false;
};

// Sleeps up to `duration`; returns early (false) once `cancel` is set.
bool sleep_unless_cancelled(std::chrono::milliseconds duration, const CancelFlag& cancel);

namespace detail {
template <typename F>
using JobValue = std::invoke_result_t<F>;

template <typename T>
struct Unwrap {
    using type = T;
};
template <typename T>
struct Unwrap<Result<T>> {
    using type = T;
};

std::string describe_current_exception();
}  // namespace detail

class Runtime {
  public:
    explicit Runtime(unsigned worker_threads = 4,
                     unsigned blocking_threads = std::max(2u, std::thread::hardware_concurrency()));
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }

    // Runs a short task on a worker thread.
    template <typename F>
    void spawn(F&& task) {
        asio::post(io_, std::forward<F>(task));
    }

    // Runs `job` on the blocking pool. The future yields Result<T> where T is
    // what the job returns (a job returning Result<T> is not wrapped twice); an
    // exception thrown by the job becomes an error.
    template <typename F>
    auto spawn_blocking(F&& job)
        -> std::future<Result<typename detail::Unwrap<detail::JobValue<F>>::type>> {
        using Value = detail::JobValue<F>;
        using Out = Result<typename detail::Unwrap<Value>::type>;
        auto promise = std::make_shared<std::promise<Out>>();
        auto future = promise->get_future();
        asio::post(blocking_, [promise, job = std::forward<F>(job)]() mutable {
            try {
                if constexpr (std::is_void_v<Value>) {
                    job();
                    promise->set_value(Out{});
                } else {
                    promise->set_value(Out(job()));
                }
            } catch (...) {
                promise->set_value(
                    fail("blocking job panicked: {}", detail::describe_current_exception()));
            }
        });
        return future;
    }

    // Calls `tick` every `period` on a worker thread until the returned handle
    // is destroyed or stop() is called on it; both wait for a tick that is
    // running, so the tick may use its owner until then.
    class IntervalTimer;
    std::unique_ptr<IntervalTimer> every(std::chrono::milliseconds period,
                                         std::function<void()> tick);

    // Stops the workers and the blocking pool after the work already queued
    // (timers still waiting are dropped). Not to be called from a task.
    void shutdown();

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
    bool stopped_ = false;
};

class Runtime::IntervalTimer {
  public:
    IntervalTimer(asio::io_context& io, std::chrono::milliseconds period,
                  std::function<void()> tick);
    ~IntervalTimer();
    // Called from within the tick itself, it returns at once.
    void stop();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace app_lib::runtime
