// The asynchronous runtime: three kinds of threads, each for one kind of work.
// - The timer thread (an asio io_context on one thread, the event loop) runs
//   timers and work that never waits; a blocking wait there is a fault
//   (lib/blocking_check.h).
// - The command lane, an elastic pool, runs every command and background task
//   (`spawn`): they are synchronous code that waits on locks, databases and
//   jobs, so a task that waits holds one lane thread of its own, never a thread
//   that another task needs. Idle lane threads end after a while.
// - The blocking pool runs models, extraction and walks (`spawn_blocking`),
//   whose failures (exceptions) come back as error values.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "lib/blocking_check.h"
#include "lib/error.h"

namespace app_lib::runtime {

// The one cancellation of the program: a shared flag that a running search,
// generation or job reads, and that a background loop's wait wakes on at once.
// Copies share one flag.
class CancelFlag {
  public:
    void cancel() const { source_.request_stop(); }
    bool is_cancelled() const { return source_.stop_requested(); }
    // For a wait of one's own (`std::condition_variable_any::wait_until`).
    std::stop_token token() const { return source_.get_token(); }
    // Waits `duration`; false, early, once cancelled. Never on an event-loop thread.
    bool wait_for(std::chrono::milliseconds duration) const;

  private:
    mutable std::stop_source source_;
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

// The pending result of a job on the blocking pool.
template <typename T>
class BlockingJob {
  public:
    BlockingJob() = default;
    explicit BlockingJob(std::future<Result<T>> future) : future_(std::move(future)) {}
    // A job that ended before it began, with `result`.
    static BlockingJob ready(Result<T> result) {
        std::promise<Result<T>> promise;
        promise.set_value(std::move(result));
        return BlockingJob(promise.get_future());
    }

    // Waits for the job; once only.
    Result<T> get() {
        expect_blocking_wait("waiting for a blocking job");
        return future_.get();
    }
    std::future_status wait_for(std::chrono::milliseconds timeout) const {
        expect_blocking_wait("waiting for a blocking job");
        return future_.wait_for(timeout);
    }
    bool valid() const { return future_.valid(); }

  private:
    std::future<Result<T>> future_;
};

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

// What a job of type F yields: Result<T> for a job returning T or Result<T>.
template <typename F>
using JobResult = typename detail::Unwrap<detail::JobValue<F>>::type;

// The command lane: a task starts at once, on an idle thread or a new one (up
// to `max_threads`; beyond that tasks wait their turn in order). A thread idle
// for `keep_idle` ends. A task's exception is logged and ends only that task.
class TaskLane {
  public:
    using Task = std::move_only_function<void()>;

    explicit TaskLane(std::size_t max_threads = 512,
                      std::chrono::milliseconds keep_idle = std::chrono::seconds(10));
    ~TaskLane();
    TaskLane(const TaskLane&) = delete;
    TaskLane& operator=(const TaskLane&) = delete;

    // Dropped once the lane has shut down.
    void post(Task task);
    // Runs every queued task, and what those queue, to its end, then joins the
    // threads. Not to be called from a task.
    void shutdown();
    // Threads alive now (idle or busy).
    std::size_t thread_count() const;

  private:
    using Threads = std::list<std::thread>;
    void work(Threads::iterator self);
    void join_finished(std::unique_lock<std::mutex>& lock);

    const std::size_t max_threads_;
    const std::chrono::milliseconds keep_idle_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable ended_;  // a thread has ended
    std::deque<Task> queue_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    bool stopped_ = false;
    Threads threads_;
    std::vector<std::thread> finished_;  // ended on their own, not yet joined
};

class Runtime {
  public:
    explicit Runtime(unsigned blocking_threads = std::max(2u, std::thread::hardware_concurrency()));
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The event loop's context: timers and work that never waits.
    asio::io_context& io() { return io_; }

    // Runs a task (a command, a background job) on the command lane; it may wait.
    template <typename F>
    void spawn(F&& task) {
        lane_.post(TaskLane::Task(std::forward<F>(task)));
    }

    // Runs `job` on the blocking pool. The result is Result<T> where T is what
    // the job returns (a job returning Result<T> is not wrapped twice); an
    // exception thrown by the job becomes an error.
    template <typename F>
    BlockingJob<JobResult<F>> spawn_blocking(F&& job) {
        using Value = detail::JobValue<F>;
        using Out = Result<JobResult<F>>;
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
        return BlockingJob<JobResult<F>>(std::move(future));
    }

    // Calls `tick` every `period` on the event loop until the returned handle
    // is destroyed or stop() is called on it; both wait for a tick that is
    // running, so the tick may use its owner until then. A tick never waits.
    class IntervalTimer;
    std::unique_ptr<IntervalTimer> every(std::chrono::milliseconds period,
                                         std::function<void()> tick);

    // Runs the command lane's tasks to their end, then stops the event loop
    // and the blocking pool after the work already queued (timers still
    // waiting are dropped). Not to be called from a task.
    void shutdown();

    std::size_t lane_threads() const { return lane_.thread_count(); }

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool blocking_;
    TaskLane lane_;
    std::thread timer_thread_;  // runs the event loop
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
